// Needs the leaf, and the maths library (part of the platform).
#include <cmath>
extern "C" int ovfixLeaf(int);
extern "C" int ovfixLeft(double x) { return ovfixLeaf(static_cast<int>(std::cos(x) * 10)); }
