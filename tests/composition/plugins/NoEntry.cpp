// A library that forgot its registration function.
extern "C" int ovSomethingElse() { return 1; }
