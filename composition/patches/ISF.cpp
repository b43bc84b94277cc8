/*
 * Makes a patch that renders an ISF shader over the destination, read from a file or from source
 * text in its settings. The factory parses the fragment source and any vertex source into an
 * IsfDocument, loads each image the document imports and hands both to the patch. setup then
 * builds an IsfRenderer, and teardown drops it. Each execute converts every input port into a
 * shader value in document order and asks the renderer to draw, reporting the error on failure or
 * clearing it on success.
 */
#include <epoxy/gl.h>

#include "composition/ImageBuffer.h"
#include "composition/IsfDocument.h"
#include "composition/IsfRenderer.h"
#include "composition/Patch.h"
#include "composition/Registry.h"
#include "composition/patches/BuiltIns.h"
#include "foundation/Files.h"

namespace ov::composition {

namespace {

using foundation::Value;

// Fills the destination with an ISF shader; the inputs its header declares
// are the patch's inputs.
class IsfPatch : public Patch {
public:
    IsfPatch(std::string id, std::shared_ptr<const IsfDocument> document, std::string fileName, std::string vertexFileName,
             std::vector<std::shared_ptr<const ImageBuffer>> imported)
        : Patch("ISF", std::move(id), ExecutionMode::Consumer, true), document_(std::move(document)),
          fileName_(std::move(fileName)), vertexFileName_(std::move(vertexFileName)), imported_(std::move(imported)) {
        // Ports are added in the document's input order, so index i of inputs() is document input
        // i in execute; values_ keeps one slot per input.
        for (const auto& in : document_->inputs()) addInput(in.portDeclaration());
        values_.resize(document_->inputs().size());
    }

    bool setup(RenderState&) override {
        std::string error;
        // A failed build leaves renderer_ null, which makes every later execute return false.
        renderer_ = IsfRenderer::create(document_, imported_, fileName_, vertexFileName_, error);
        if (!renderer_) {
            reportError(error);
            return false;
        }
        return true;
    }

    void teardown(RenderState&) override { renderer_.reset(); }

    ~IsfPatch() override {
        if (renderer_) renderer_->abandon();  // torn down without its context: the context takes its objects along
    }

    const IsfRenderer* renderer() const { return renderer_.get(); }

protected:
    bool execute(RenderState& s) override {
        if (!renderer_) return false;
        const auto& inputs = document_->inputs();
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            InputPort& port = *this->inputs()[i];
            if (inputs[i].type == IsfInputType::Event) {
                // True for the one frame after it became true; an input
                // nobody drives reads false again afterwards.
                bool fire = port.boolean() && port.changed();
                values_[i] = fire;
                if (fire && !port.source()) port.setValue(false);
            } else {
                // Non-event inputs are converted by their document entry from whatever value the
                // port holds now.
                values_[i] = inputs[i].shaderValue(port.value());
            }
        }
        std::string error;
        if (!renderer_->render(s, values_, error)) {
            reportError(error);
            return false;
        }
        // Clearing after each successful render removes an error left by an earlier failed frame.
        clearError();
        return true;
    }

private:
    std::shared_ptr<const IsfDocument> document_;
    std::string fileName_, vertexFileName_;
    std::vector<std::shared_ptr<const ImageBuffer>> imported_;
    std::unique_ptr<IsfRenderer> renderer_;
    std::vector<Value> values_;
};

// An empty string counts as absent, so an empty "file" falls through to "source".
const std::string* settingString(const PatchContext& c, std::string_view key) {
    const Value* v = c.settings.find(key);
    return v && v->string() && !v->string()->empty() ? v->string() : nullptr;
}

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::unique_ptr<Patch> makeIsfPatch(const PatchContext& c, std::string& error) {
    std::string fragment, vertex, fileName = "shader.fs", shaderFolder;
    // A file setting takes precedence over source. Only this branch sets shaderFolder, so imports
    // of an inline shader are resolved with an empty folder.
    if (const std::string* file = settingString(c, "file")) {
        std::string why;
        auto path = c.resolveFile(*file, &why);
        if (!path) {
            error = "file: " + why;
            return nullptr;
        }
        auto bytes = foundation::readFile(*path, &why);
        if (!bytes) {
            error = "cannot read " + why;
            return nullptr;
        }
        fragment = text(*bytes);
        fileName = foundation::lastPathComponent(*path);
        shaderFolder = foundation::parentPath(*path);
        // A vertex shader at the path isfVertexShaderPath gives for the file is read when it
        // exists; if it is absent, that is not an error.
        if (std::string vs = isfVertexShaderPath(*path); foundation::fileExists(vs)) {
            auto vsBytes = foundation::readFile(vs, &why);
            if (!vsBytes) {
                error = "cannot read " + why;
                return nullptr;
            }
            vertex = text(*vsBytes);
        }
    } else if (const std::string* source = settingString(c, "source")) {
        fragment = *source;
        if (const std::string* v = settingString(c, "vertexSource")) vertex = *v;
        // Without a name, the document is parsed as shader.fs.
        if (const std::string* name = settingString(c, "name")) fileName = *name;
    } else {
        error = "needs a \"file\" or the shader's \"source\" in its settings";
        return nullptr;
    }

    auto document = IsfDocument::parse(fragment, vertex, fileName, &error);
    // parse writes its own message into error on failure.
    if (!document) return nullptr;

    // Images a packed shader carries come first; the rest are files.
    const Value* carried = c.settings.find("imported");
    std::vector<std::shared_ptr<const ImageBuffer>> images;
    // Images follow the order of document->imported(). Embedded data under the import's name beats
    // a file, and any failure ends creation with the import named in the message.
    for (const auto& import : document->imported()) {
        std::string why;
        std::shared_ptr<ImageBuffer> image;
        const Value* data = carried && carried->dictionary() ? carried->dictionary()->find(import.name) : nullptr;
        if (data && data->data()) {
            image = ImageBuffer::decode(data->data()->data(), data->data()->size(), &why);
        } else if (auto path = resolveIsfImport(import, shaderFolder, c, &why)) {
            image = ImageBuffer::fromFile(*path, &why);
        } else {
            error = why;
            return nullptr;
        }
        if (!image) {
            error = "imported image \"" + import.name + "\": " + why;
            return nullptr;
        }
        images.push_back(std::move(image));
    }
    // The vertex file name is derived from fileName even for inline source, where no such file was
    // read.
    std::string vertexFileName = isfVertexShaderPath(fileName);
    return std::make_unique<IsfPatch>(c.identifier, std::make_shared<const IsfDocument>(std::move(*document)), fileName,
                                      vertexFileName, std::move(images));
}

}  // namespace

void registerISFPatch(PatchRegistrar& registrar) {
    registrar.registerPatchClass("ISF", "fills the destination with an ISF shader; its inputs become inputs", makeIsfPatch);
}

}  // namespace ov::composition
