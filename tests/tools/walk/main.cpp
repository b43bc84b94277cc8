// An executable whose libraries the walk follows.
extern "C" int ovfixLeft(double);
extern "C" int ovfixRight(int);
int main(int argc, char**) { return ovfixLeft(argc) + ovfixRight(argc) > 0 ? 0 : 1; }
