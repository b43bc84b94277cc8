// A plug-in whose registration fails.
#include <stdexcept>

#include "composition/Registry.h"

extern "C" void ovRegisterPatches(ov::composition::PatchRegistrar&) { throw std::runtime_error("out of luck"); }
