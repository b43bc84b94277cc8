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
    // valid while this image lives; `keepAlive` holds that owner.
    ImageBuffer(int width, int height, unsigned texture, std::shared_ptr<void> keepAlive);
    ~ImageBuffer() override;

    // Decodes PNG, JPEG, TIFF, ... Null with `error` set when it cannot.
    static std::shared_ptr<ImageBuffer> decode(const std::uint8_t* bytes, std::size_t length, std::string* error);
    static std::shared_ptr<ImageBuffer> fromFile(const std::string& path, std::string* error);
    // Reads back the current context's framebuffer (bottom-up rows become top-down).
    static std::shared_ptr<ImageBuffer> fromFramebuffer(unsigned framebuffer, int width, int height);

    int pixelsWide() const override { return width_; }
    int pixelsHigh() const override { return height_; }
    // Empty for an image that lives only on the GPU.
    const std::vector<std::uint8_t>& pixels() const { return pixels_; }
    // The texture, when it has one already (see GLResources::textureFor).
    unsigned existingTexture() const { return texture_; }

    // Writes a PNG (straight alpha). False with `error` set on failure.
    bool writePNG(const std::string& path, std::string* error) const;

private:
    friend class GLResources;
    int width_, height_;
    std::vector<std::uint8_t> pixels_;
    mutable unsigned texture_ = 0;
    mutable bool ownsTexture_ = false;
    std::shared_ptr<void> keepAlive_;
};

}  // namespace ov::composition
