/*
 * Builds a renderer that instantiates a composition's root macro patch against a host GL context
 * and drives it one frame at a time. create fills a single RenderState with the context, a fresh
 * GLResources, the framebuffer and the drawable size, then runs the root's setup. Each
 * renderAtTime refreshes that state and evaluates the root with a new epoch, and the destructor
 * tears the root down before freeing the resources. Published ports are reached through the root's
 * input and output ports.
 */
#include "composition/Renderer.h"

#include <epoxy/gl.h>

#include "foundation/Log.h"

namespace ov::composition {

using foundation::Value;

std::unique_ptr<Renderer> Renderer::create(GLContext& context, const PixelFormat& pixelFormat,
                                           const ColorSpace* colorSpace, std::shared_ptr<Composition> composition) {
    // The colour space is checked first, so a non-RGB colour space throws even when the
    // composition is null.
    if (colorSpace && colorSpace->model != ColorSpace::Model::RGB)
        throw ColorSpaceError("colour space \"" + colorSpace->name + "\" is not RGB");
    if (!composition) return nullptr;
    if (!context.makeCurrent()) {
        foundation::log("renderer: cannot make the OpenGL context current");
        return nullptr;
    }
    std::unique_ptr<Renderer> r(new Renderer());
    r->context_ = &context;
    r->composition_ = std::move(composition);
    r->colorSpace_ = colorSpace ? *colorSpace : ColorSpace::deviceRGB();
    r->pixelFormat_ = pixelFormat;
    r->resources_ = std::make_unique<GLResources>();
    // The context is already current here, so instantiation and setup run with it; a failed
    // instantiation gives null.
    r->root_ = r->composition_->instantiate();
    if (!r->root_) return nullptr;
    r->state_.context = &context;
    r->state_.resources = r->resources_.get();
    r->state_.framebuffer = context.framebuffer();
    r->state_.width = context.drawableWidth();
    r->state_.height = context.drawableHeight();
    r->root_->setup(r->state_);
    return r;
}

Renderer::~Renderer() {
    if (context_ && context_->makeCurrent()) {
        if (root_) root_->teardown(state_);
        root_.reset();       // its images queue their textures...
        resources_.reset();  // ...which go with the context's other objects
    } else {
        if (resources_) resources_->abandon();  // its GL objects die with the context
    }
}

bool Renderer::renderAtTime(double time, const foundation::Dictionary& arguments) {
    if (!context_->makeCurrent()) return false;
    // Runs every frame with this renderer's resources id, only after the context has been made
    // current.
    deleteOrphanTextures(resources_->id());
    // Framebuffer and size are read again each frame, so a resized drawable takes effect on the
    // next render.
    state_.framebuffer = context_->framebuffer();
    state_.width = context_->drawableWidth();
    state_.height = context_->drawableHeight();
    state_.time = time;
    state_.arguments = &arguments;
    // The iteration budget starts afresh with every frame.
    state_.iterationsLeft = kIterationsPerFrame;
    glBindFramebuffer(GL_FRAMEBUFFER, state_.framebuffer);
    glViewport(0, 0, state_.width, state_.height);
    bool ok = root_->evaluate(state_, state_.nextEpoch());
    // The arguments are only borrowed for this call; clearing the pointer keeps the state from
    // holding the caller's dictionary afterwards.
    state_.arguments = nullptr;
    return ok;
}

bool Renderer::setValueForInputKey(const Value& value, std::string_view key) {
    InputPort* port = root_->input(key);
    if (!port) return false;
    port->setValue(value);
    return true;
}

Value Renderer::valueForInputKey(std::string_view key) const {
    InputPort* port = root_->input(key);
    return port ? port->value() : Value();
}

const Value& Renderer::valueForOutputKey(std::string_view key) const {
    // A static null lets a missing output still return a reference that stays valid after the
    // call.
    static const Value kNone;
    OutputPort* port = root_->output(key);
    return port ? port->value() : kNone;
}

std::vector<std::pair<std::string, std::string>> Renderer::errors() const {
    std::vector<std::pair<std::string, std::string>> out;
    root_->forEachChild([&](Patch& p) {
        if (!p.error().empty()) out.emplace_back(p.identifier(), p.error());
    });
    return out;
}

}  // namespace ov::composition
