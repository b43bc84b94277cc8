// Needs the leaf too: reached twice, carried once.
extern "C" int ovfixLeaf(int);
extern "C" int ovfixRight(int x) { return ovfixLeaf(x) + 2; }
