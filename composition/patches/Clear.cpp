/*
 * Registers the Clear patch, a consumer that clears both the colour and the depth of whatever
 * framebuffer is bound when it executes, using its colour input.
 */
#include <epoxy/gl.h>

#include "composition/Patch.h"
#include "composition/Registry.h"
#include "composition/patches/BuiltIns.h"

namespace ov::composition {

namespace {

const PortDeclaration kInputs[] = {
    {.key = "enable", .type = PortType::Boolean, .name = "Enable", .defaultValue = true},
    {.key = "color", .type = PortType::Color, .name = "Clear Color", .defaultValue = foundation::Color{0, 0, 0, 1}},
};

class ClearPatch : public Patch {
public:
    explicit ClearPatch(std::string id) : Patch("Clear", std::move(id), ExecutionMode::Consumer) { addInputs(kInputs); }

protected:
    bool execute(RenderState&) override {
        // When disabled, the patch leaves the framebuffer as it was and still succeeds.
        if (!input("enable")->boolean()) return true;
        // Each channel is multiplied by alpha before clearing: (1, 0.5, 0, 0.5) clears to (0.5,
        // 0.25, 0, 0.5).
        auto c = input("color")->color();
        // The framebuffer holds premultiplied colour.
        glClearColor(static_cast<float>(c.red * c.alpha), static_cast<float>(c.green * c.alpha),
                     static_cast<float>(c.blue * c.alpha), static_cast<float>(c.alpha));
        // Depth is cleared along with colour, so later drawing in the frame starts from an empty
        // depth buffer.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        return true;
    }
};

}  // namespace

void registerClearPatch(PatchRegistrar& registrar) {
    registrar.registerPatchClass("Clear", "fills the destination with a colour",
                                 [](const PatchContext& c, std::string&) -> std::unique_ptr<Patch> {
                                     return std::make_unique<ClearPatch>(c.identifier);
                                 });
}

}  // namespace ov::composition
