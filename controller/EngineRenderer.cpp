/*
 * Puts the composition engine's renderer behind the runner's FrameRenderer interface. The factory
 * wraps the platform context in an adapter, copies the pixel format's sample count and depth size,
 * and asks the engine for a renderer. When that succeeds, it hands both to an EngineRenderer,
 * which forwards each call unchanged except that it formats errors as text.
 */
#include "composition/Renderer.h"
#include "controller/FrameRenderer.h"

namespace {

using namespace ov;

// The platform's context as the engine needs it.
class ContextAdapter : public composition::GLContext {
public:
    explicit ContextAdapter(platform::OpenGLContext& context) : context_(context) {}
    bool makeCurrent() override { return context_.makeCurrent(); }
    int drawableWidth() const override { return context_.drawableWidth(); }
    int drawableHeight() const override { return context_.drawableHeight(); }

private:
    platform::OpenGLContext& context_;
};

class EngineRenderer : public FrameRenderer {
public:
    EngineRenderer(std::unique_ptr<ContextAdapter> context, std::unique_ptr<composition::Renderer> renderer)
        : context_(std::move(context)), renderer_(std::move(renderer)) {}
    bool renderAtTime(double time, const foundation::Dictionary& arguments) override {
        return renderer_->renderAtTime(time, arguments);
    }
    bool setValueForInputKey(const foundation::Value& value, std::string_view key) override {
        return renderer_->setValueForInputKey(value, key);
    }
    foundation::Value valueForInputKey(std::string_view key) const override { return renderer_->valueForInputKey(key); }
    const foundation::Value& valueForOutputKey(std::string_view key) override { return renderer_->valueForOutputKey(key); }
    foundation::Dictionary& userInfo() override { return renderer_->patch().userInfo(); }
    std::vector<std::string> errors() const override {
        std::vector<std::string> out;
        // A node "n" with message "m" gives the line node "n": m.
        for (const auto& [node, message] : renderer_->errors()) out.push_back("node \"" + node + "\": " + message);
        return out;
    }

private:
    // Members are destroyed in reverse declaration order, so this one goes after renderer_, which
    // was created holding a reference to it.
    std::unique_ptr<ContextAdapter> context_;  // outlives the renderer below
    std::unique_ptr<composition::Renderer> renderer_;
};

}  // namespace

RendererFactory engineRendererFactory() {
    return [](platform::OpenGLContext& context, const platform::OpenGLPixelFormat& format,
              const composition::ColorSpace* colorSpace,
              std::shared_ptr<composition::Composition> composition) -> std::unique_ptr<FrameRenderer> {
        auto adapter = std::make_unique<ContextAdapter>(context);
        // Only samples and depth size are carried over, and the other fields keep their defaults.
        composition::PixelFormat pixelFormat;
        pixelFormat.samples = format.samples();
        pixelFormat.depthSize = format.depthSize();
        // The renderer takes the adapter by reference, and moving the unique_ptr afterwards leaves
        // the object at the same address, so that reference stays valid.
        auto renderer = composition::Renderer::create(*adapter, pixelFormat, colorSpace, std::move(composition));
        // On failure the adapter is freed when the lambda returns.
        if (!renderer) return nullptr;
        return std::make_unique<EngineRenderer>(std::move(adapter), std::move(renderer));
    };
}
