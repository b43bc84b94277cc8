#include "composition/patches/BuiltIns.h"

#include "composition/Registry.h"

namespace ov::composition {

void registerBuiltInPatches(PatchRegistrar& registrar) {
    static RegisterPatchesFunction* const kBuiltIns[] = {
        registerMacroPatches,
        registerClearPatch,
        registerSpritePatch,
        registerBillboardPatch,
        registerImagePatch,
        registerTextPatch,
        registerRenderInImagePatch,
        registerGLSLShaderPatch,
    };
    for (auto* registerPatches : kBuiltIns) registerPatches(registrar);
}

}  // namespace ov::composition
