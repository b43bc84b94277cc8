/*
 * Turns encoded image files and GL framebuffers into premultiplied RGBA ImageBuffers, and turns
 * those buffers back into encoded bytes. decode runs bytes through a GdkPixbuf loader, rejects an
 * oversized header before any pixels exist, then premultiplies into top-down rows; fromFile only
 * adds the file read. fromFramebuffer reads a framebuffer and flips its rows. encode undoes the
 * premultiplication before GdkPixbuf encodes, and writePNG stores the result atomically.
 */
#include "composition/ImageBuffer.h"

#include <epoxy/gl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "composition/GL.h"
#include "foundation/Files.h"

namespace ov::composition {

ImageBuffer::ImageBuffer(int width, int height, std::vector<std::uint8_t> pixels)
    : width_(width), height_(height), pixels_(std::move(pixels)) {}

ImageBuffer::ImageBuffer(int width, int height, unsigned texture, std::shared_ptr<void> keepAlive)
    : width_(width), height_(height), externalTexture_(texture), keepAlive_(std::move(keepAlive)) {}

ImageBuffer::~ImageBuffer() {
    // Each recorded upload goes to deleteTextureLater with the id of the GLResources that made it;
    // the destructor makes no GL call itself.
    for (auto [owner, texture] : uploads_) deleteTextureLater(owner, texture);
}

std::shared_ptr<ImageBuffer> ImageBuffer::decode(const std::uint8_t* bytes, std::size_t length, std::string* error) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // The size comes from the header, before any pixel is allocated: a header
    // may claim gigabytes. A requested size of 0 makes the loader stop.
    struct Claimed {
        int width = 0, height = 0;
        bool tooLarge = false;
    } claimed;
    // Runs once the header is read. It records the claimed size for the message and, when either
    // side exceeds kMaximumSide, marks the image and asks for 0 x 0 so the loader stops. A 20000 x
    // 100 header fails before any pixel buffer is made.
    g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, int w, int h, Claimed* c) {
                         c->width = w;
                         c->height = h;
                         if (w > kMaximumSide || h > kMaximumSide) {
                             c->tooLarge = true;
                             gdk_pixbuf_loader_set_size(l, 0, 0);
                         }
                     }), &claimed);
    GError* gerror = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, bytes, length, &gerror);
    // Close always runs to finish the loader, but its error is collected only after a successful
    // write, so the write's GError is kept; ok is false if either step failed.
    ok = gdk_pixbuf_loader_close(loader, ok ? &gerror : nullptr) && ok;
    // A marked oversize image gets no pixbuf even if the loader reported success.
    GdkPixbuf* pixbuf = ok && !claimed.tooLarge ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (!pixbuf) {
        if (claimed.tooLarge && error) {
            *error = "an image of " + std::to_string(claimed.width) + " x " + std::to_string(claimed.height) +
                     " pixels is larger than the " + std::to_string(kMaximumSide) + " pixels a side a texture may have";
            // The size message replaces the loader's own error, which is freed and nulled here so
            // the cleanup below does not free it again.
            if (gerror) g_error_free(gerror);
            gerror = nullptr;
        } else if (error) {
            *error = gerror ? gerror->message : "not an image";
        }
        if (gerror) g_error_free(gerror);
        g_object_unref(loader);
        return nullptr;
    }
    int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
    // Rows are read through the pixbuf's rowstride, which may include padding, and written tightly
    // at 4 bytes a pixel. Colour is premultiplied with rounding: red 200 at alpha 128 gives
    // (200*128+127)/255 = 100; an image without alpha gets 255 and keeps its colours.
    for (int y = 0; y < h; ++y) {
        const guchar* row = src + static_cast<std::ptrdiff_t>(y) * stride;
        std::uint8_t* out = rgba.data() + static_cast<std::size_t>(y) * w * 4;
        for (int x = 0; x < w; ++x) {
            const guchar* p = row + x * channels;
            unsigned a = alpha ? p[3] : 255;
            out[x * 4 + 0] = static_cast<std::uint8_t>((p[0] * a + 127) / 255);
            out[x * 4 + 1] = static_cast<std::uint8_t>((p[1] * a + 127) / 255);
            out[x * 4 + 2] = static_cast<std::uint8_t>((p[2] * a + 127) / 255);
            out[x * 4 + 3] = static_cast<std::uint8_t>(a);
        }
    }
    // The pixbuf belongs to the loader and goes with it, so it is not used after this.
    g_object_unref(loader);
    return std::make_shared<ImageBuffer>(w, h, std::move(rgba));
}

std::shared_ptr<ImageBuffer> ImageBuffer::fromFile(const std::string& path, std::string* error) {
    auto bytes = foundation::readFile(path, error);
    if (!bytes) return nullptr;
    return decode(bytes->data(), bytes->size(), error);
}

std::shared_ptr<ImageBuffer> ImageBuffer::fromFramebuffer(unsigned framebuffer, int width, int height) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    // Needs a current context; reads from the origin at the caller's size, with no padding between
    // rows.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // GL rows run bottom-up; ours top-down.
    std::size_t stride = static_cast<std::size_t>(width) * 4;
    std::vector<std::uint8_t> row(stride);
    // Swaps row y with row height-1-y through a scratch row; with height 5, rows 0 and 4 and rows
    // 1 and 3 swap and row 2 stays.
    for (int y = 0; y < height / 2; ++y) {
        std::uint8_t* a = pixels.data() + y * stride;
        std::uint8_t* b = pixels.data() + (height - 1 - y) * stride;
        std::memcpy(row.data(), a, stride);
        std::memcpy(a, b, stride);
        std::memcpy(b, row.data(), stride);
    }
    return std::make_shared<ImageBuffer>(width, height, std::move(pixels));
}

std::optional<std::vector<std::uint8_t>> ImageBuffer::encode(const char* format, std::string* error) const {
    if (pixels_.empty()) {
        if (error) *error = "the image has no pixels in memory";
        return std::nullopt;
    }
    // Undoes the premultiplication: 100 at alpha 128 becomes (100*255+64)/128 = 199, capped at
    // 255; a fully transparent pixel becomes all zero.
    std::vector<std::uint8_t> straight(pixels_.size());
    for (std::size_t i = 0; i < pixels_.size(); i += 4) {
        unsigned a = pixels_[i + 3];
        for (int c = 0; c < 3; ++c)
            straight[i + c] = a ? static_cast<std::uint8_t>(std::min(255u, (pixels_[i + c] * 255u + a / 2) / a)) : 0;
        straight[i + 3] = static_cast<std::uint8_t>(a);
    }
    // The pixbuf wraps straight without copying and has no destroy function, so straight must
    // outlive it; it is unreferenced before straight goes out of scope.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(straight.data(), GDK_COLORSPACE_RGB, TRUE, 8, width_, height_,
                                                 width_ * 4, nullptr, nullptr);
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* gerror = nullptr;
    bool ok = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, &gerror, nullptr);
    g_object_unref(pixbuf);
    if (!ok) {
        if (error) *error = std::string(format) + " encoding failed" + (gerror ? std::string(": ") + gerror->message : "");
        if (gerror) g_error_free(gerror);
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(buffer),
                                    reinterpret_cast<const std::uint8_t*>(buffer) + size);
    g_free(buffer);
    return bytes;
}

bool ImageBuffer::writePNG(const std::string& path, std::string* error) const {
    auto bytes = encode("png", error);
    // Written atomically with mode 0644; a failed encoding returns before any file is touched.
    return bytes && foundation::writeFileAtomically(path, std::span(*bytes), 0644, error);
}

}  // namespace ov::composition
