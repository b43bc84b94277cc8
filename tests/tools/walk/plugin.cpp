// Exports ovfixPlugIn, which hands its argument to ovfixPlugInDependency and returns that result.
extern "C" int ovfixPlugInDependency(int);
extern "C" int ovfixPlugIn(int x) { return ovfixPlugInDependency(x); }
