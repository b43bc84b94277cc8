#pragma once

// An OpenGL context with no display: EGL on Mesa's surfaceless platform (or
// the first EGL device), drawing into a framebuffer object. For tools, tests
// and benchmarks.

#include <memory>
#include <string>

#include "composition/GL.h"

namespace ov::composition {

class ImageBuffer;

class HeadlessContext : public GLContext {
public:
    // Null with `error` set when no headless EGL context can be made.
    static std::unique_ptr<HeadlessContext> create(int width, int height, std::string* error);
    ~HeadlessContext() override;

    bool makeCurrent() override;
    int drawableWidth() const override { return width_; }
    int drawableHeight() const override { return height_; }
    unsigned framebuffer() const override { return framebuffer_; }

    // What has been drawn so far (current on this thread).
    std::shared_ptr<ImageBuffer> readPixels();
    // The GL_RENDERER string.
    std::string rendererName();

private:
    HeadlessContext() = default;
    void* display_ = nullptr;
    void* context_ = nullptr;
    unsigned framebuffer_ = 0, colour_ = 0, depth_ = 0;
    int width_ = 0, height_ = 0;
};

}  // namespace ov::composition
