/*
 * Makes a patch that outputs a single image, decoded when the patch is created from the node's
 * embedded data or from a file resolved through the patch context. The factory fails, with a
 * message in error, when neither setting is usable or decoding fails. On every execute, the patch
 * sets the same shared image on its output.
 */
#include "composition/ImageBuffer.h"
#include "composition/Patch.h"
#include "composition/Registry.h"
#include "composition/patches/BuiltIns.h"

namespace ov::composition {

namespace {

const PortDeclaration kOutputs[] = {
    {.key = "image", .type = PortType::Image, .name = "Image"},
};

// An image decoded once, from the node's "data" or from its "file" inside
// the composition's folder.
class ImagePatch : public Patch {
public:
    ImagePatch(std::string id, std::shared_ptr<ImageBuffer> image)
        : Patch("Image", std::move(id), ExecutionMode::Processor), image_(std::move(image)) {
        addOutputs(kOutputs);
    }

protected:
    bool execute(RenderState&) override {
        // The buffer decoded at creation is handed out again on every run, with no further
        // decoding.
        output("image")->setValue(foundation::ImageRef(image_));
        return true;
    }

private:
    std::shared_ptr<ImageBuffer> image_;
};

std::unique_ptr<Patch> makeImagePatch(const PatchContext& c, std::string& error) {
    const foundation::Value* data = c.settings.find("data");
    const foundation::Value* file = c.settings.find("file");
    std::shared_ptr<ImageBuffer> image;
    // Data is checked first, so a node carrying both settings uses the data and ignores file.
    if (data && data->data()) {
        image = ImageBuffer::decode(data->data()->data(), data->data()->size(), &error);
        // The decoder's own message is kept after the prefix.
        if (!image) error = "\"data\" is not an image: " + error;
    } else if (file && file->string()) {
        auto path = c.resolveFile(*file->string(), &error);
        // resolveFile has already written its reason into error, so nothing is added.
        if (!path) return nullptr;
        image = ImageBuffer::fromFile(*path, &error);
        if (!image) error = "\"" + *file->string() + "\" is not an image: " + error;
    } else {
        // Only this branch sets error without a decode attempt; image stays null, so the check
        // below returns.
        error = "needs \"file\" (a path inside the composition's folder) or \"data\" in its settings";
    }
    if (!image) return nullptr;
    return std::make_unique<ImagePatch>(c.identifier, std::move(image));
}

}  // namespace

void registerImagePatch(PatchRegistrar& registrar) {
    registrar.registerPatchClass("Image", "an image from a file beside the composition or embedded data",
                                 makeImagePatch);
}

}  // namespace ov::composition
