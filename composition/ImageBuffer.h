#pragma once

// The engine's images: pixels in memory, a texture on the GPU, or both.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Value.h"

namespace ov::composition {

class GLResources;

class ImageBuffer : public foundation::Image {
public:
    // RGBA, 8 bits each, premultiplied alpha, rows top to bottom.
    ImageBuffer(int width, int height, std::vector<std::uint8_t> pixels);
    // A texture owned by someone else (a render-in-image target) that stays
    // valid while this image lives; `keepAlive` holds that owner. Like every
    // texture here, its first row is the image's bottom row.
    ImageBuffer(int width, int height, unsigned texture, std::shared_ptr<void> keepAlive);
    ~ImageBuffer() override;

    // The largest side an image may have: the largest texture side of the
    // OpenGL here (llvmpipe's GL_MAX_TEXTURE_SIZE).
    static constexpr int kMaximumSide = 16384;

    // Decodes PNG, JPEG, TIFF, ... Null with `error` set when it cannot, or
    // when the header claims a side above kMaximumSide (checked before the
    // pixels are allocated).
    static std::shared_ptr<ImageBuffer> decode(const std::uint8_t* bytes, std::size_t length, std::string* error);
    static std::shared_ptr<ImageBuffer> fromFile(const std::string& path, std::string* error);
    // Reads back the current context's framebuffer (bottom-up rows become top-down).
    static std::shared_ptr<ImageBuffer> fromFramebuffer(unsigned framebuffer, int width, int height);

    int pixelsWide() const override { return width_; }
    int pixelsHigh() const override { return height_; }
    // Empty for an image that lives only on the GPU.
    const std::vector<std::uint8_t>& pixels() const { return pixels_; }
    // The texture of an image that lives only on the GPU; 0 for the others
    // (GLResources::textureFor uploads those, once per context).
    unsigned existingTexture() const { return externalTexture_; }

    // Writes a PNG (straight alpha). False with `error` set on failure.
    bool writePNG(const std::string& path, std::string* error) const;
    // The image in a GdkPixbuf format ("png", "tiff"); none with `error` set
    // for an image without pixels in memory or a failed encoding.
    std::optional<std::vector<std::uint8_t>> encode(const char* format, std::string* error) const;

private:
    friend class GLResources;
    int width_, height_;
    std::vector<std::uint8_t> pixels_;
    unsigned externalTexture_ = 0;
    // (GLResources id, texture) of the uploads made so far: one per context
    // that drew the image. Used by one rendering thread at a time.
    mutable std::vector<std::pair<std::uint64_t, unsigned>> uploads_;
    std::shared_ptr<void> keepAlive_;
};

}  // namespace ov::composition
