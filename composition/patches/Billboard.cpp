/*
 * Registers the Billboard patch, a consumer that draws one quad through the render state's GL
 * resources. The quad is sized from the width input and the connected image's aspect ratio. The
 * factory builds the patch from the node's identifier alone and leaves its settings unused.
 */
#include "composition/GL.h"
#include "composition/ImageBuffer.h"
#include "composition/Patch.h"
#include "composition/Registry.h"
#include "composition/patches/BuiltIns.h"

namespace ov::composition {

namespace {

const PortDeclaration kInputs[] = {
    {.key = "enable", .type = PortType::Boolean, .name = "Enable", .defaultValue = true},
    {.key = "x", .type = PortType::Number, .name = "X Position"},
    {.key = "y", .type = PortType::Number, .name = "Y Position"},
    {.key = "width", .type = PortType::Number, .name = "Width", .defaultValue = 1.0},
    {.key = "rotation", .type = PortType::Number, .name = "Rotation (degrees)"},
    {.key = "color", .type = PortType::Color, .name = "Color", .defaultValue = foundation::Color{1, 1, 1, 1}},
    {.key = "image", .type = PortType::Image, .name = "Image"},
};

// A sprite whose height follows its image's proportions.
class BillboardPatch : public Patch {
public:
    explicit BillboardPatch(std::string id) : Patch("Billboard", std::move(id), ExecutionMode::Consumer) {
        addInputs(kInputs);
    }

protected:
    bool execute(RenderState& s) override {
        // Being disabled, or having no GL resources to draw with, is not an error: the patch draws
        // nothing and succeeds.
        if (!input("enable")->boolean() || !s.resources) return true;
        auto image = std::dynamic_pointer_cast<const ImageBuffer>(input("image")->image());
        double width = input("width")->number();
        // Height keeps the image's proportions: width 1 with an image 200 wide and 100 high gives
        // height 0.5. With no image, or an image zero pixels wide, the quad is square.
        double height = image && image->pixelsWide() > 0
                            ? width * image->pixelsHigh() / image->pixelsWide()
                            : width;
        bool drawn = s.resources->drawQuad(input("x")->number(), input("y")->number(), width, height, input("rotation")->number(),
                                           input("color")->color(), image.get(), s.aspect());
        if (!drawn) {
            // The resources' error message is passed on, so it appears among the renderer's node
            // errors.
            reportError(s.resources->error());
            return false;
        }
        // Clearing after each successful draw drops any error that an earlier frame reported.
        clearError();
        return true;
    }
};

}  // namespace

void registerBillboardPatch(PatchRegistrar& registrar) {
    registrar.registerPatchClass("Billboard", "draws an image at its own proportions",
                                 [](const PatchContext& c, std::string&) -> std::unique_ptr<Patch> {
                                     return std::make_unique<BillboardPatch>(c.identifier);
                                 });
}

}  // namespace ov::composition
