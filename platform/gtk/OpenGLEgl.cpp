/*
 * Turns a zero-terminated list of pixel-format attribute words into a request, opens an EGL
 * display over an X connection of its own, picks an EGL config for the request, and runs an OpenGL
 * context that draws into a view's X window. Each format and context made from an EglDisplay holds
 * it through a shared_ptr, so eglTerminate runs only when the last of them is gone. A context
 * follows its view as an observer: the surface is created when the native window appears and
 * destroyed when it goes, always under mutex_, and makeCurrent, flushBuffer and hasSurface take
 * the same lock on whatever thread draws. A new swap interval waits in swapIntervalPending_ until
 * the next makeCurrent that has a surface.
 */
#include "platform/gtk/OpenGLEgl.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>

#include "foundation/Log.h"
#include "platform/gtk/WindowGtk.h"

#include "platform/gtk/X11.h"

namespace ov::platform::gtk {

namespace {

// One row per known attribute word, saying whether the word after it is that attribute's value.
struct AttributeRow {
    std::uint32_t attribute;
    bool takesValue;
};
// A word found here with takesValue consumes the next word; a word not found leaves row null, is
// read as a flag and falls to the switch's default.
constexpr AttributeRow kAttributes[] = {
    {PixelFormatAttribute::DoubleBuffer, false}, {PixelFormatAttribute::DepthSize, true},
    {PixelFormatAttribute::SampleBuffers, true}, {PixelFormatAttribute::Samples, true},
    {PixelFormatAttribute::Multisample, false},  {PixelFormatAttribute::NoRecovery, false},
    {PixelFormatAttribute::Accelerated, false},
};

// The sample count used when multisampling is asked for without a count of its own.
constexpr int kDefaultSamples = 4;

// EglDisplay keeps the handle as void* so EGL types stay out of the header; this casts it back.
EGLDisplay eglDisplayOf(const std::shared_ptr<EglDisplay>& display) { return static_cast<EGLDisplay>(display->display()); }

}  // namespace

std::optional<PixelFormatRequest> parsePixelFormatAttributes(std::span<const std::uint32_t> attributes) {
    PixelFormatRequest request;
    bool multisample = false;
    int sampleBuffers = 0, samples = 0;
    // The list ends at its first zero word or at the span's end, whichever comes first; e.g.
    // {DepthSize, 24, DoubleBuffer, 0, Samples, 8} stops after DoubleBuffer and never sees
    // Samples.
    for (std::size_t i = 0; i < attributes.size() && attributes[i] != 0; ++i) {
        std::uint32_t attribute = attributes[i];
        const AttributeRow* row = nullptr;
        for (const AttributeRow& candidate : kAttributes) {
            if (candidate.attribute == attribute) row = &candidate;
        }
        std::uint32_t value = 0;
        if (row && row->takesValue) {
            // A valued word in the span's last slot has no value to read, so the whole list is
            // rejected. Because ++i consumes the value before the loop tests for zero, {DepthSize,
            // 0} reads 0 as the depth, not as the terminator.
            if (i + 1 >= attributes.size()) return std::nullopt;
            value = attributes[++i];
        }
        switch (attribute) {
        case PixelFormatAttribute::DoubleBuffer: request.doubleBuffer = true; break;
        // Values are clamped: depth to 32, sample buffers to 1, samples to 64; e.g. {Samples, 128}
        // gives 64.
        case PixelFormatAttribute::DepthSize: request.depthSize = static_cast<int>(std::min<std::uint32_t>(value, 32)); break;
        case PixelFormatAttribute::SampleBuffers: sampleBuffers = static_cast<int>(std::min<std::uint32_t>(value, 1)); break;
        case PixelFormatAttribute::Samples: samples = static_cast<int>(std::min<std::uint32_t>(value, 64)); break;
        case PixelFormatAttribute::Multisample: multisample = true; break;
        default: break;
        }
    }
    // Any of the three multisample words turns multisampling on, with the count from Samples or
    // else 4: {Multisample} alone gives 4, {SampleBuffers, 1, Samples, 2} gives 2, and {Samples,
    // 0} alone leaves 0.
    if (multisample || sampleBuffers > 0 || samples > 0) request.samples = samples > 0 ? samples : kDefaultSamples;
    return request;
}

// The connection lives in a member, so it closes only after ~EglDisplay's body has called
// eglTerminate on the display that uses it.
struct EglDisplay::Native {
    explicit Native(const std::string& name) : connection(name.c_str()) {}
    x11::Connection connection;
};

std::shared_ptr<EglDisplay> EglDisplay::open(const std::string& displayName) {
    std::shared_ptr<EglDisplay> display(new EglDisplay());
    display->native_ = std::make_unique<Native>(displayName);
    Display* x = display->native_->connection.get();
    // A null connection means the X display could not be opened; display_ is still null, so the
    // dropped object's destructor calls no eglTerminate.
    if (!x) return nullptr;
    // libepoxy has no provider for eglGetPlatformDisplay; the extension works.
    EGLDisplay egl = eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_KHR, x, nullptr);
    // On failure display_ stays unset, so no display that was never initialized gets terminated.
    if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, nullptr, nullptr)) {
        foundation::log("EGL cannot use the X display " + displayName);
        return nullptr;
    }
    display->display_ = egl;
    return display;
}

EglDisplay::~EglDisplay() {
    if (display_) eglTerminate(static_cast<EGLDisplay>(display_));
}

std::unique_ptr<PixelFormatEgl> PixelFormatEgl::choose(std::shared_ptr<EglDisplay> display,
                                                       const PixelFormatRequest& request) {
    EGLDisplay egl = eglDisplayOf(display);
    // Alpha 8 always: the same config then draws into opaque windows and into
    // windows on the alpha visual (no config names that visual).
    EGLint attributes[] = {
        EGL_SURFACE_TYPE, EGL_WINDOW_BIT,
        EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
        EGL_DEPTH_SIZE, request.depthSize,
        EGL_SAMPLE_BUFFERS, request.samples > 0 ? 1 : 0,
        EGL_SAMPLES, request.samples,
        EGL_NONE,
    };
    EGLint count = 0;
    // The first call only counts matches; a failed call or zero matches gives null. The second
    // fills the vector, and count becomes the number returned.
    if (!eglChooseConfig(egl, attributes, nullptr, 0, &count) || count == 0) return nullptr;
    std::vector<EGLConfig> configs(static_cast<std::size_t>(count));
    eglChooseConfig(egl, attributes, configs.data(), count, &count);
    // EGL sorts the smallest match first; prefer the exact depth and sample count.
    auto attribute = [&](EGLConfig config, EGLint name) {
        EGLint value = 0;
        eglGetConfigAttrib(egl, config, name, &value);
        return value;
    };
    // When no config has exactly the requested depth and samples, configs[0], EGL's first choice,
    // is kept.
    EGLConfig chosen = configs[0];
    for (int i = 0; i < count; ++i) {
        if (attribute(configs[i], EGL_DEPTH_SIZE) == request.depthSize &&
            attribute(configs[i], EGL_SAMPLES) == request.samples) {
            chosen = configs[i];
            break;
        }
    }
    std::unique_ptr<PixelFormatEgl> format(new PixelFormatEgl());
    format->display_ = std::move(display);
    format->config_ = chosen;
    // samples_ and depthSize_ report what the chosen config really has, which can be more than was
    // asked for.
    format->samples_ = attribute(chosen, EGL_SAMPLES);
    format->depthSize_ = attribute(chosen, EGL_DEPTH_SIZE);
    return format;
}

std::unique_ptr<ContextEgl> ContextEgl::create(const PixelFormatEgl& format) {
    EGLDisplay egl = eglDisplayOf(format.display());
    // The bound API is per thread, so it is set here to make eglCreateContext build an OpenGL
    // context rather than an OpenGL ES one.
    if (!eglBindAPI(EGL_OPENGL_API)) return nullptr;
    // No attribute list and no share context: EGL's default context for the config.
    EGLContext context = eglCreateContext(egl, static_cast<EGLConfig>(format.config()), EGL_NO_CONTEXT, nullptr);
    if (context == EGL_NO_CONTEXT) {
        foundation::log("EGL cannot create an OpenGL context (error " + std::to_string(eglGetError()) + ")");
        return nullptr;
    }
    std::unique_ptr<ContextEgl> result(new ContextEgl());
    result->display_ = format.display();
    result->config_ = format.config();
    result->context_ = context;
    return result;
}

ContextEgl::~ContextEgl() {
    // The observer goes first so no view callback reaches a context being destroyed; the surface
    // then goes under the lock, and the context is released from this thread if current before it
    // is destroyed.
    if (view_) view_->removeObserver(this);
    EGLDisplay egl = eglDisplayOf(display_);
    {
        std::lock_guard lock(mutex_);
        destroySurface();
    }
    if (eglGetCurrentContext() == static_cast<EGLContext>(context_)) {
        eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(egl, static_cast<EGLContext>(context_));
}

void ContextEgl::setView(View* view) {
    // A view that is not a ViewGtk becomes null, which detaches the context; the same view again
    // changes nothing.
    auto* gtkView = dynamic_cast<ViewGtk*>(view);
    if (gtkView == view_) return;
    if (view_) {
        view_->removeObserver(this);
        // The old view's surface is dropped before the switch, so it never outlives observation of
        // its window.
        nativeWindowWillDisappear();
    }
    view_ = gtkView;
    if (!view_) return;
    view_->addObserver(this);
    if (view_->window()) view_->window()->setSurfaceOpaque(opaque_);
    // An xid of 0 means the view has no native window yet; the surface then waits for
    // nativeWindowDidAppear.
    if (unsigned long xid = view_->nativeWindow()) nativeWindowDidAppear(xid);
}

void ContextEgl::update() {
    // GDK has resized the view's X window on its own connection; EGL reads the
    // size on ours, so the server must have seen the resize first.
    if (view_) gdk_display_sync(gtk_widget_get_display(view_->widget()));
    // Without a view the drawable is 0×0.
    width_ = view_ ? view_->pixelWidth() : 0;
    height_ = view_ ? view_->pixelHeight() : 0;
}

void ContextEgl::setParameter(int parameter, int value) {
    // The swap interval is read by makeCurrent on the drawing thread, hence the lock; opacity
    // stays on the main thread. Other parameters are ignored.
    if (parameter == kContextSwapInterval) {
        std::lock_guard lock(mutex_);
        swapInterval_ = value;
        swapIntervalPending_ = true;
    } else if (parameter == kContextSurfaceOpacity) {
        opaque_ = value != 0;
        if (view_ && view_->window()) view_->window()->setSurfaceOpaque(opaque_);
    }
}

void ContextEgl::nativeWindowDidAppear(unsigned long xid) {
    EGLDisplay egl = eglDisplayOf(display_);
    {
        std::lock_guard lock(mutex_);
        // Any old surface is destroyed before one is made for the new xid; on failure surface_
        // stays null and makeCurrent binds no surface.
        destroySurface();
        EGLSurface surface = eglCreateWindowSurface(egl, static_cast<EGLConfig>(config_),
                                                    static_cast<EGLNativeWindowType>(xid), nullptr);
        if (surface == EGL_NO_SURFACE) {
            foundation::log("EGL cannot draw into the view's window (error " + std::to_string(eglGetError()) + ")");
        } else {
            surface_ = surface;
            // The interval applies to the surface current on a thread, so a new surface needs it
            // set again.
            swapIntervalPending_ = true;
        }
    }
    update();
}

void ContextEgl::nativeWindowWillDisappear() {
    std::lock_guard lock(mutex_);
    destroySurface();
}

void ContextEgl::viewWillBeDestroyed() {
    nativeWindowWillDisappear();
    // With view_ null, update() reports a 0×0 drawable.
    view_ = nullptr;
    update();
}

void ContextEgl::viewDidChangeWindow() {
    if (view_ && view_->window()) view_->window()->setSurfaceOpaque(opaque_);
    windowOpacityDidChange();
}

void ContextEgl::windowOpacityDidChange() {
    // True only with a window that reports its content needs opaque alpha; the swap reads it
    // without the lock.
    bool fill = view_ && view_->window() && view_->window()->contentNeedsOpaqueAlpha();
    fillAlpha_.store(fill, std::memory_order_relaxed);
}

// Alpha to 1 in the window's buffer, leaving the composition's state as it was.
void ContextEgl::fillAlpha() {
    // Saves the draw framebuffer, colour mask, clear colour and scissor state, clears alpha alone
    // on the default framebuffer, then puts each back; the scissor is turned off so the whole
    // buffer is covered.
    GLint framebuffer = 0;
    GLboolean mask[4];
    GLfloat clear[4];
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    if (framebuffer != 0) glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    if (scissor) glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    if (framebuffer != 0) glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
}

void ContextEgl::destroySurface() {
    // Nothing to do when there is no surface, so repeated calls are harmless.
    if (!surface_) return;
    // A thread that still has it current keeps it until it lets go (EGL
    // defers the destruction); its next makeCurrent moves on.
    eglDestroySurface(eglDisplayOf(display_), static_cast<EGLSurface>(surface_));
    surface_ = nullptr;
}

bool ContextEgl::hasSurface() const {
    std::lock_guard lock(mutex_);
    return surface_ != nullptr;
}

bool ContextEgl::makeCurrent() {
    std::lock_guard lock(mutex_);
    EGLDisplay egl = eglDisplayOf(display_);
    auto surface = surface_ ? static_cast<EGLSurface>(surface_) : EGL_NO_SURFACE;
    // Current here already, on the same surface: again would only revalidate the drawable.
    if (eglGetCurrentContext() == static_cast<EGLContext>(context_) && eglGetCurrentSurface(EGL_DRAW) == surface &&
        !swapIntervalPending_)
        return true;
    if (!eglBindAPI(EGL_OPENGL_API)) return false;
    if (!eglMakeCurrent(egl, surface, surface, static_cast<EGLContext>(context_))) return false;
    // Without a surface the interval stays pending for a later call that has one.
    if (surface != EGL_NO_SURFACE && swapIntervalPending_) {
        eglSwapInterval(egl, swapInterval_);
        swapIntervalPending_ = false;
    }
    return true;
}

void ContextEgl::clearCurrent() {
    // Leaves alone any other context current on this thread.
    if (eglGetCurrentContext() != static_cast<EGLContext>(context_)) return;
    eglMakeCurrent(eglDisplayOf(display_), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void ContextEgl::flushBuffer() {
    // The lock is held through the swap, so the main thread cannot destroy the surface in the
    // middle of it.
    std::lock_guard lock(mutex_);
    if (eglGetCurrentContext() != static_cast<EGLContext>(context_)) return;
    EGLSurface current = eglGetCurrentSurface(EGL_DRAW);
    // A surface dropped since it was made current has no window behind it.
    if (current == EGL_NO_SURFACE || current != static_cast<EGLSurface>(surface_)) return;
    // The alpha fill goes into the back buffer just before the swap that shows it.
    if (fillAlpha_.load(std::memory_order_relaxed)) fillAlpha();
    eglSwapBuffers(eglDisplayOf(display_), current);
}

bool ContextEgl::readPixels(std::span<const std::array<int, 2>> points, std::span<std::uint32_t> colors) {
    if (eglGetCurrentContext() != static_cast<EGLContext>(context_) || colors.size() < points.size()) return false;
    GLint bound = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &bound);
    // Reads from the window's framebuffer whatever was bound; coordinates have GL's bottom-left
    // origin. The previous read binding is restored after.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    for (std::size_t i = 0; i < points.size(); ++i) {
        std::uint8_t rgba[4] = {0, 0, 0, 0};
        glReadPixels(points[i][0], points[i][1], 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        // Red in the top byte: (255, 0, 128, 255) packs to 0xFF0080FF.
        colors[i] = std::uint32_t(rgba[0]) << 24 | std::uint32_t(rgba[1]) << 16 | std::uint32_t(rgba[2]) << 8 | rgba[3];
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(bound));
    return true;
}

void ContextEgl::clearColor(float red, float green, float blue, float alpha) {
    // Each of these wrappers makes the context current, issues one call and releases it from this
    // thread; if makeCurrent fails the call is dropped silently.
    if (!makeCurrent()) return;
    glClearColor(red, green, blue, alpha);
    clearCurrent();
}

void ContextEgl::clear(std::uint32_t mask) {
    if (!makeCurrent()) return;
    glClear(mask);
    clearCurrent();
}

void ContextEgl::enable(std::uint32_t capability) {
    if (!makeCurrent()) return;
    glEnable(capability);
    clearCurrent();
}

void ContextEgl::viewport(int x, int y, int width, int height) {
    if (!makeCurrent()) return;
    glViewport(x, y, width, height);
    clearCurrent();
}

}  // namespace ov::platform::gtk
