#pragma once

// Every built-in patch file has one registration function; the node manager
// calls registerBuiltInPatches, which has the same type as a plug-in's entry.

namespace ov::composition {

class PatchRegistrar;

void registerBuiltInPatches(PatchRegistrar& registrar);

// Structure
void registerMacroPatches(PatchRegistrar& registrar);  // Macro, Iterator, IteratorVariables
// Drawing
void registerClearPatch(PatchRegistrar& registrar);
void registerSpritePatch(PatchRegistrar& registrar);
void registerBillboardPatch(PatchRegistrar& registrar);
void registerImagePatch(PatchRegistrar& registrar);
void registerTextPatch(PatchRegistrar& registrar);
void registerRenderInImagePatch(PatchRegistrar& registrar);
void registerGLSLShaderPatch(PatchRegistrar& registrar);
void registerISFPatch(PatchRegistrar& registrar);
// Input
void registerMousePatch(PatchRegistrar& registrar);
void registerKeyboardPatch(PatchRegistrar& registrar);
void registerTouchesPatch(PatchRegistrar& registrar);
// Logic and values
void registerPatchTimePatch(PatchRegistrar& registrar);
void registerExpressionPatch(PatchRegistrar& registrar);
void registerLFOPatch(PatchRegistrar& registrar);
void registerInterpolationPatch(PatchRegistrar& registrar);
void registerConditionalPatch(PatchRegistrar& registrar);
void registerLogicPatch(PatchRegistrar& registrar);
void registerCounterPatch(PatchRegistrar& registrar);
void registerStructurePatches(PatchRegistrar& registrar);
void registerScriptPatch(PatchRegistrar& registrar);

}  // namespace ov::composition
