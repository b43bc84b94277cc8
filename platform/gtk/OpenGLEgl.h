#pragma once

// OpenGL through EGL on the view's X window. EGL keeps an X connection of its
// own (faster than sharing GDK's, and usable from the render thread); EGL
// types stay in the .cpp so Xlib's macros do not leak from here.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "platform/OpenGL.h"
#include "platform/gtk/ViewGtk.h"

namespace ov::platform::gtk {

class EglDisplay;

// What the attribute words ask for.
struct PixelFormatRequest {
    bool doubleBuffer = false;
    int depthSize = 0;
    int samples = 0;  // 0: no multisampling
    bool operator==(const PixelFormatRequest&) const = default;
};
// None when a word that takes a value ends the list without one. Unknown
// words are taken as flags and ignored; "accelerated" and "no recovery" mean
// nothing to EGL.
std::optional<PixelFormatRequest> parsePixelFormatAttributes(std::span<const std::uint32_t> attributes);

class PixelFormatEgl final : public OpenGLPixelFormat {
public:
    // Null when no EGL config with RGBA 8 and the request's depth and samples
    // exists (configs are chosen by attributes, never by visual).
    static std::unique_ptr<PixelFormatEgl> choose(std::shared_ptr<EglDisplay> display,
                                                  const PixelFormatRequest& request);
    int samples() const override { return samples_; }
    int depthSize() const override { return depthSize_; }
    const std::shared_ptr<EglDisplay>& display() const { return display_; }
    void* config() const { return config_; }

private:
    PixelFormatEgl() = default;
    std::shared_ptr<EglDisplay> display_;
    void* config_ = nullptr;
    int samples_ = 0;
    int depthSize_ = 0;
};

class ContextEgl final : public OpenGLContext, private ViewGtk::Observer {
public:
    static std::unique_ptr<ContextEgl> create(const PixelFormatEgl& format);
    ~ContextEgl() override;

    void setView(View* view) override;
    View* view() const override { return view_; }
    void update() override;
    // Swap interval: applied the next time a thread makes the context current
    // (EGL sets it for the calling thread's surface). Surface opacity 0 lets a
    // window that is not opaque show what is behind it.
    void setParameter(int parameter, int value) override;

    // Without a view (or before it is realized) the context is made current
    // without a surface; drawing then goes nowhere.
    bool makeCurrent() override;
    void clearCurrent() override;
    void flushBuffer() override;
    bool readPixels(std::span<const std::array<int, 2>> points, std::span<std::uint32_t> colors) override;
    int drawableWidth() const override { return width_; }
    int drawableHeight() const override { return height_; }

    void clearColor(float red, float green, float blue, float alpha) override;
    void clear(std::uint32_t mask) override;
    void enable(std::uint32_t capability) override;
    void viewport(int x, int y, int width, int height) override;

    bool hasSurface() const;

private:
    ContextEgl() = default;
    void nativeWindowDidAppear(unsigned long xid) override;
    void nativeWindowWillDisappear() override;
    void nativeWindowDidResize() override { update(); }
    void viewWillBeDestroyed() override;
    void viewDidChangeWindow() override;
    void windowOpacityDidChange() override;
    void fillAlpha();  // current on the calling thread
    void destroySurface();  // mutex_ held

    std::shared_ptr<EglDisplay> display_;
    void* config_ = nullptr;
    void* context_ = nullptr;
    ViewGtk* view_ = nullptr;  // main thread
    bool opaque_ = true;       // main thread
    // Set by the main thread, read by the swap: the window is opaque but its
    // visual has alpha a compositor would honour.
    std::atomic<bool> fillAlpha_{false};
    std::atomic<int> width_{0}, height_{0};

    // Held by each call that uses the surface, so the main thread never
    // destroys it (and GTK the X window) in the middle of a swap.
    mutable std::mutex mutex_;
    // protected by mutex_:
    void* surface_ = nullptr;
    int swapInterval_ = 1;
    bool swapIntervalPending_ = true;
};

// The EGL display on its own X connection; shared by formats and contexts.
class EglDisplay {
public:
    // Null when EGL cannot open `displayName` (X11 platform).
    static std::shared_ptr<EglDisplay> open(const std::string& displayName);
    ~EglDisplay();
    void* display() const { return display_; }

private:
    EglDisplay() = default;
    struct Native;
    std::unique_ptr<Native> native_;
    void* display_ = nullptr;
};

}  // namespace ov::platform::gtk
