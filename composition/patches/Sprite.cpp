/*
 * Registers a "Sprite" consumer patch that, when enabled, draws one rotated, coloured rectangle
 * per run through the GL resources' drawQuad. An ImageBuffer on the "image" input is passed along
 * for drawing; any other image value is passed as null. Drawing failures are reported with the
 * resources' own error text.
 */
#include "composition/GL.h"
#include "composition/ImageBuffer.h"
#include "composition/Patch.h"
#include "composition/Registry.h"
#include "composition/patches/BuiltIns.h"

namespace ov::composition {

namespace {

// Positions and sizes are in drawing units: x runs -1..1 across the
// destination, y -aspect..aspect up it.
const PortDeclaration kInputs[] = {
    {.key = "enable", .type = PortType::Boolean, .name = "Enable", .defaultValue = true},
    {.key = "x", .type = PortType::Number, .name = "X Position"},
    {.key = "y", .type = PortType::Number, .name = "Y Position"},
    {.key = "width", .type = PortType::Number, .name = "Width", .defaultValue = 1.0},
    {.key = "height", .type = PortType::Number, .name = "Height", .defaultValue = 1.0},
    {.key = "rotation", .type = PortType::Number, .name = "Rotation (degrees)"},
    {.key = "color", .type = PortType::Color, .name = "Color", .defaultValue = foundation::Color{1, 1, 1, 1}},
    {.key = "image", .type = PortType::Image, .name = "Image"},
};

class SpritePatch : public Patch {
public:
    explicit SpritePatch(std::string id) : Patch("Sprite", std::move(id), ExecutionMode::Consumer) { addInputs(kInputs); }

protected:
    bool execute(RenderState& s) override {
        // A disabled sprite, or a run with no GL resources, counts as a success with nothing
        // drawn.
        if (!input("enable")->boolean() || !s.resources) return true;
        // An image that is not an ImageBuffer casts to null, so the sprite is drawn as a plain
        // rectangle.
        auto image = std::dynamic_pointer_cast<const ImageBuffer>(input("image")->image());
        bool drawn = s.resources->drawQuad(input("x")->number(), input("y")->number(), input("width")->number(),
                                           input("height")->number(), input("rotation")->number(), input("color")->color(),
                                           image.get(), s.aspect());
        // The error text comes from the resources object, which is asked only after drawQuad
        // reports failure.
        if (!drawn) {
            reportError(s.resources->error());
            return false;
        }
        // After a successful draw, any error left from an earlier failed run is cleared.
        clearError();
        return true;
    }
};

}  // namespace

void registerSpritePatch(PatchRegistrar& registrar) {
    registrar.registerPatchClass("Sprite", "draws a rectangle, plain or with an image",
                                 [](const PatchContext& c, std::string&) -> std::unique_ptr<Patch> {
                                     return std::make_unique<SpritePatch>(c.identifier);
                                 });
}

}  // namespace ov::composition
