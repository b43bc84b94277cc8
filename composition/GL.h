#pragma once

// What the engine needs of an OpenGL context, and the GL objects a renderer
// shares among its patches. Only engine sources that draw include this.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/Value.h"

namespace ov::composition {

// A context a renderer draws with. The host owns it; the renderer makes it
// current on the thread that renders and leaves it current.
class GLContext {
public:
    virtual ~GLContext() = default;
    // Makes the context current on the calling thread. False when it cannot.
    virtual bool makeCurrent() = 0;
    // Size in pixels of what renders draw into.
    virtual int drawableWidth() const = 0;
    virtual int drawableHeight() const = 0;
    // The framebuffer renders draw into: 0 for a window surface.
    virtual unsigned framebuffer() const { return 0; }
};

struct PixelFormat {
    int samples = 0;  // 0: no multisampling
    int depthSize = 24;
    bool doubleBuffer = true;
};

// The colour space a renderer's output is meant for.
struct ColorSpace {
    enum class Model { RGB, Gray, CMYK, Lab, Other };
    Model model = Model::RGB;
    std::vector<std::uint8_t> iccProfile;  // empty for device RGB
    std::string name;

    static ColorSpace deviceRGB() { return {Model::RGB, {}, "device RGB"}; }
};

// A renderer cannot produce output for the colour space it was given.
struct ColorSpaceError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Textures may outlive the context being current (an image dropped on
// another thread): they are queued and deleted at the next render.
// Each texture belongs to the GLResources (and so the context) that made it,
// and is deleted only there.
void deleteTextureLater(std::uint64_t owner, unsigned texture);
void deleteOrphanTextures(std::uint64_t owner);

// A linearly filtered, edge-clamped 2D texture (current context), bound,
// filled from `pixels` (RGBA rows as GL stores them) or left undefined.
unsigned createTexture(int width, int height, unsigned internalFormat, unsigned type, const void* pixels);

// Compiles a program (attribute 0 bound to "position"); on failure returns 0
// with `error` holding the log.
unsigned compileProgram(const std::string& vertexSource, const std::string& fragmentSource, std::string& error);

class ImageBuffer;

// Programs and buffers every drawing patch of one renderer uses. Created and
// used with the renderer's context current.
class GLResources {
public:
    GLResources();
    ~GLResources();
    // Tells this renderer's GL objects apart from other contexts'; never reused.
    std::uint64_t id() const { return id_; }
    // Forgets its GL objects without deleting them (their context is gone).
    void abandon() { program_ = vao_ = vbo_ = 0; }
    // Why the last quad was not drawn.
    const std::string& error() const { return error_; }

    // Draws a quad centred at (x, y) in drawing units (x -1..1 across the
    // width), rotated by `degrees`, tinted by `color`, with `image` when
    // given, blended over what is there (premultiplied alpha). False when
    // its program does not compile here (error() says why).
    bool drawQuad(double x, double y, double width, double height, double degrees, const foundation::Color& color,
                  const ImageBuffer* image, double aspect);
    // A texture for the image in this context, uploaded on first use with its
    // bottom row first, as GL samples (and as render targets hold them).
    unsigned textureFor(const ImageBuffer& image);
    // For shader patches: binds the vertex array whose attribute 0 holds
    // clip-space corners; draw with glDrawArrays(GL_TRIANGLE_STRIP, 4, 4).
    void bindFullScreenQuad();

private:
    bool quadProgramReady();

    std::uint64_t id_;
    unsigned program_ = 0, vao_ = 0, vbo_ = 0;
    int uCenter_ = -1, uSize_ = -1, uRotation_ = -1, uColor_ = -1, uTextured_ = -1, uScale_ = -1;
    std::string error_;
};

}  // namespace ov::composition
