/*
 * Registers "RenderInImage", a macro patch that draws its subpatches into an offscreen framebuffer
 * and outputs the result as an image. On each run, execute resolves the size, rebuilds the shared
 * Target only when the size changes, runs the subpatches against a copy of the render state that
 * points at the target, restores the outer framebuffer and viewport, and publishes an ImageBuffer
 * that shares ownership of the Target. The framebuffer and depth renderbuffer are deleted when the
 * target is released or at teardown. The texture lives until the last Target reference is gone.
 */
#include <epoxy/gl.h>

#include <algorithm>

#include "composition/GL.h"
#include "composition/ImageBuffer.h"
#include "composition/Macro.h"
#include "composition/Registry.h"
#include "composition/patches/BuiltIns.h"

namespace ov::composition {

namespace {

const PortDeclaration kInputs[] = {
    {.key = "width", .type = PortType::Index, .name = "Width (pixels, 0: destination's)"},
    {.key = "height", .type = PortType::Index, .name = "Height (pixels, 0: destination's)"},
};

const PortDeclaration kOutputs[] = {
    {.key = "image", .type = PortType::Image, .name = "Image"},
};

// The GL objects of one target; images made from it keep it alive, so a
// texture is never deleted while an image still shows it.
struct Target {
    std::uint64_t owner = 0;  // the GLResources whose context holds these
    unsigned framebuffer = 0, texture = 0, depth = 0;
    int width = 0, height = 0;
    ~Target() {
        if (texture) deleteTextureLater(owner, texture);
        // Framebuffers and renderbuffers are deleted by teardown while the
        // context is current; one dropped elsewhere is left to the context.
    }
};

// Draws its patches into an image instead of the destination.
class RenderInImagePatch : public MacroPatch {
public:
    explicit RenderInImagePatch(std::string id) : MacroPatch("RenderInImage", std::move(id)) {
        addInputs(kInputs);
        addOutputs(kOutputs);
    }

    bool finalize(std::string& error) override {
        if (!MacroPatch::finalize(error)) return false;
        // The mode is set after the base finalize, so it replaces whatever mode that call chose.
        setExecutionMode(ExecutionMode::Processor);  // provides an image; runs when pulled
        return true;
    }

    void teardown(RenderState& state) override {
        MacroPatch::teardown(state);
        releaseTarget();
    }

protected:
    bool execute(RenderState& state) override {
        // Each side is capped at 8192 pixels. A negative index stays negative and is caught by the
        // `<= 0` check below.
        int w = static_cast<int>(std::min<std::int64_t>(input("width")->index(), 8192));
        int h = static_cast<int>(std::min<std::int64_t>(input("height")->index(), 8192));
        // A 0 selects the destination's size per side: width 0 and height 512 on a 1920×1080
        // destination give 1920×512.
        if (w == 0) w = state.width;
        if (h == 0) h = state.height;
        // With no usable size or no GL resources, the run succeeds, draws nothing and leaves the
        // image output as it was.
        if (w <= 0 || h <= 0 || !state.resources) return true;
        // A Target is rebuilt only when the size changes. Images made from the old one keep it
        // alive through their shared pointer.
        if (!target_ || target_->width != w || target_->height != h) {
            if (!makeTarget(w, h, state.resources->id())) {
                reportError("cannot make a " + std::to_string(w) + "x" + std::to_string(h) + " image target");
                resetOutputs();
                return false;
            }
        }
        forwardInputs();
        // Subpatches get a copy of the state that points at the target. The epoch counter is
        // copied back afterwards so that its advance carries to the outer render.
        RenderState inner = state;
        inner.framebuffer = target_->framebuffer;
        inner.width = w;
        inner.height = h;
        glBindFramebuffer(GL_FRAMEBUFFER, inner.framebuffer);
        glViewport(0, 0, w, h);
        // The target is cleared to transparent black on every run, so nothing from the previous
        // frame remains.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        bool ok = executeSubpatches(inner);
        state.epochCounter = inner.epochCounter;
        // The outer framebuffer and viewport are restored before outputs are published, so later
        // patches draw to the destination again.
        glBindFramebuffer(GL_FRAMEBUFFER, state.framebuffer);
        glViewport(0, 0, state.width, state.height);
        publishOutputs(state);
        // The image holds target_, so the texture is not deleted while this image is still
        // referenced.
        output("image")->setValue(foundation::ImageRef(std::make_shared<ImageBuffer>(w, h, target_->texture, target_)));
        return ok;
    }

private:
    // The new target is stored even when the framebuffer is incomplete, so a later releaseTarget
    // still deletes its objects. The completeness result goes back to execute, which reports the
    // error.
    bool makeTarget(int w, int h, std::uint64_t owner) {
        releaseTarget();
        auto t = std::make_shared<Target>();
        t->owner = owner;
        t->width = w;
        t->height = h;
        t->texture = createTexture(w, h, GL_RGBA8, GL_UNSIGNED_BYTE, nullptr);
        glGenRenderbuffers(1, &t->depth);
        glBindRenderbuffer(GL_RENDERBUFFER, t->depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        glGenFramebuffers(1, &t->framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, t->framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->texture, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t->depth);
        bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        target_ = std::move(t);
        return complete;
    }

    // The framebuffer and renderbuffer are deleted immediately and their ids zeroed; only the
    // texture waits for the Target destructor, run when the last image lets go.
    void releaseTarget() {
        if (!target_) return;
        glDeleteFramebuffers(1, &target_->framebuffer);
        glDeleteRenderbuffers(1, &target_->depth);
        target_->framebuffer = target_->depth = 0;
        target_.reset();
    }

    std::shared_ptr<Target> target_;
};

}  // namespace

void registerRenderInImagePatch(PatchRegistrar& registrar) {
    registrar.registerPatchClass("RenderInImage", "draws its patches into an image",
                                 [](const PatchContext& c, std::string&) -> std::unique_ptr<Patch> {
                                     return std::make_unique<RenderInImagePatch>(c.identifier);
                                 });
}

}  // namespace ov::composition
