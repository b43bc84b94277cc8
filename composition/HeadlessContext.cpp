/*
 * Creates an OpenGL context without a window through EGL, using the Mesa surfaceless platform or
 * else the first EGL device. It renders into an offscreen framebuffer of RGBA8 colour and
 * depth-stencil renderbuffers sized at creation. create leaves the context current with that
 * framebuffer bound, the viewport set and the buffers cleared to transparent black. makeCurrent,
 * readPixels and rendererName make the context current on the calling thread before touching GL.
 */
#include "composition/HeadlessContext.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include "composition/ImageBuffer.h"

namespace ov::composition {

namespace {

EGLDisplay openDisplay() {
    // Surfaceless needs no device node; the device platform is the fallback.
    if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
        EGLDisplay d = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) return d;
    }
    if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_device_enumeration")) {
        // At most 8 devices are queried; only the first is tried.
        EGLDeviceEXT devices[8];
        EGLint count = 0;
        if (eglQueryDevicesEXT(8, devices, &count) && count > 0) {
            EGLDisplay d = eglGetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, devices[0], nullptr);
            if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) return d;
        }
    }
    return EGL_NO_DISPLAY;
}

}  // namespace

std::unique_ptr<HeadlessContext> HeadlessContext::create(int width, int height, std::string* error) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<HeadlessContext> {
        if (error) *error = why;
        return nullptr;
    };
    // Each side must be 1..16384 pixels.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return fail("size out of range");
    EGLDisplay display = openDisplay();
    if (display == EGL_NO_DISPLAY) return fail("no headless EGL display (surfaceless or device platform)");
    // The bound API is per-thread EGL state; desktop OpenGL must be bound before the context is
    // created.
    if (!eglBindAPI(EGL_OPENGL_API)) return fail("EGL cannot bind desktop OpenGL");
    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // Surfaceless rendering needs no particular config; any that renders GL.
    if (!eglChooseConfig(display, configAttributes, &config, 1, &count)) count = 0;
    EGLContext context = eglCreateContext(display, count ? config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
    if (context == EGL_NO_CONTEXT) return fail("EGL cannot create an OpenGL context");
    // On failure the context just made is destroyed before returning.
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        eglDestroyContext(display, context);
        return fail("EGL cannot make a context current without a surface");
    }
    // From here c owns the context, so a later failure return drops c and its destructor frees the
    // context and any objects made.
    std::unique_ptr<HeadlessContext> c(new HeadlessContext());
    c->display_ = display;
    c->context_ = context;
    c->width_ = width;
    c->height_ = height;
    glGenFramebuffers(1, &c->framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, c->framebuffer_);
    glGenRenderbuffers(1, &c->colour_);
    glBindRenderbuffer(GL_RENDERBUFFER, c->colour_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, c->colour_);
    glGenRenderbuffers(1, &c->depth_);
    glBindRenderbuffer(GL_RENDERBUFFER, c->depth_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, c->depth_);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return fail("framebuffer incomplete");
    glViewport(0, 0, width, height);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    return c;
}

HeadlessContext::~HeadlessContext() {
    if (!context_) return;
    auto display = static_cast<EGLDisplay>(display_);
    // The framebuffer objects can be deleted only with their context current; if that fails they
    // are freed with the context.
    if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(context_))) {
        glDeleteFramebuffers(1, &framebuffer_);
        glDeleteRenderbuffers(1, &colour_);
        glDeleteRenderbuffers(1, &depth_);
    }
    // Releases the context from this thread before destroying it.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, static_cast<EGLContext>(context_));
}

bool HeadlessContext::makeCurrent() {
    auto display = static_cast<EGLDisplay>(display_);
    auto context = static_cast<EGLContext>(context_);
    if (eglGetCurrentContext() == context) return true;
    // Rebinds desktop OpenGL, since the bound API is per thread and this may be a different thread
    // from create's.
    eglBindAPI(EGL_OPENGL_API);
    return eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
}

std::shared_ptr<ImageBuffer> HeadlessContext::readPixels() {
    if (!makeCurrent()) return nullptr;
    // Waits for all queued rendering so the pixels read are complete.
    glFinish();
    return ImageBuffer::fromFramebuffer(framebuffer_, width_, height_);
}

std::string HeadlessContext::rendererName() {
    if (!makeCurrent()) return {};
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // glGetString may return null; an empty name is returned then.
    return name ? name : "";
}

}  // namespace ov::composition
