// Needs nothing beyond the C library.
extern "C" int ovfixLeaf(int x) { return x * 3 + 1; }
