#pragma once

// OpenGL pixel formats and contexts bound to a view.

#include <array>
#include <cstdint>
#include <span>

namespace ov::platform {

class View;

// Pixel-format attribute words (values as the runner writes them).
namespace PixelFormatAttribute {
inline constexpr std::uint32_t DoubleBuffer = 5;
inline constexpr std::uint32_t DepthSize = 12;      // followed by the size
inline constexpr std::uint32_t SampleBuffers = 55;  // followed by the count
inline constexpr std::uint32_t Samples = 56;        // followed by the count
inline constexpr std::uint32_t Multisample = 59;
inline constexpr std::uint32_t NoRecovery = 72;
inline constexpr std::uint32_t Accelerated = 73;
}  // namespace PixelFormatAttribute

class OpenGLPixelFormat {
public:
    virtual ~OpenGLPixelFormat() = default;
    virtual int samples() const = 0;  // 0 without multisampling
    virtual int depthSize() const = 0;
};

// Context parameters.
inline constexpr int kContextSwapInterval = 222;
inline constexpr int kContextSurfaceOpacity = 236;

class OpenGLContext {
public:
    virtual ~OpenGLContext() = default;
    // Main thread. Draws into `view` from now on.
    virtual void setView(View* view) = 0;
    virtual View* view() const = 0;
    // Main thread. Follows the view's new size.
    virtual void update() = 0;
    virtual void setParameter(int parameter, int value) = 0;

    // The thread that renders makes the context current; only one thread at
    // a time uses it (the display link, or the main thread while the link
    // is stopped). False when it cannot.
    virtual bool makeCurrent() = 0;
    // Gives the context up on this thread so another may take it.
    virtual void clearCurrent() = 0;
    // Presents what was drawn (current on the calling thread).
    virtual void flushBuffer() = 0;
    // Drawable size in pixels.
    virtual int drawableWidth() const = 0;
    virtual int drawableHeight() const = 0;
    // The frame drawn and not yet presented (current on the calling thread):
    // the pixel at each point (x, y in pixels from the bottom left) as RGBA8
    // packed into `colors`. False when it cannot be read. Allocates nothing.
    virtual bool readPixels(std::span<const std::array<int, 2>> points, std::span<std::uint32_t> colors) = 0;

    // GL calls addressed to this context, made current for the call and given
    // up after it; for the main thread at start-up.
    virtual void clearColor(float red, float green, float blue, float alpha) = 0;
    virtual void clear(std::uint32_t mask) = 0;
    virtual void enable(std::uint32_t capability) = 0;
    virtual void viewport(int x, int y, int width, int height) = 0;
};

}  // namespace ov::platform
