// What only the plug-in needs.
extern "C" int ovfixPlugInDependency(int x) { return x - 5; }
