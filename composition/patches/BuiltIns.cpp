/*
 * Runs the registration function of every built-in patch file against one registrar.
 */
#include "composition/patches/BuiltIns.h"

#include "composition/Registry.h"

namespace ov::composition {

void registerBuiltInPatches(PatchRegistrar& registrar) {
    // The functions are called in this order. A registrar refuses a name that is already taken, so
    // for a duplicated name the earlier function's class stays, and the refusal is not checked
    // here.
    static RegisterPatchesFunction* const kBuiltIns[] = {
        registerMacroPatches,
        registerClearPatch,
        registerSpritePatch,
        registerBillboardPatch,
        registerImagePatch,
        registerTextPatch,
        registerRenderInImagePatch,
        registerGLSLShaderPatch,
        registerISFPatch,
        registerMousePatch,
        registerKeyboardPatch,
        registerTouchesPatch,
        registerPatchTimePatch,
        registerLFOPatch,
        registerInterpolationPatch,
        registerConditionalPatch,
        registerLogicPatch,
        registerCounterPatch,
        registerStructurePatches,
        registerExpressionPatch,
        registerScriptPatch,
    };
    for (auto* registerPatches : kBuiltIns) registerPatches(registrar);
}

}  // namespace ov::composition
