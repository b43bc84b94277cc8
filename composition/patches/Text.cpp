/*
 * Turns the input string into an image of white text on transparency, using Pango over Cairo. Each
 * execution lays the text out on a throwaway 1x1 surface to learn its logical extent. It then
 * draws the text on a surface of exactly that size, copies the pixels into an RGBA byte buffer and
 * publishes that buffer on the image output. Everything Pango and Cairo hand out is created and
 * freed within the one call, so nothing is kept between frames.
 */
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "composition/ImageBuffer.h"
#include "composition/Patch.h"
#include "composition/Registry.h"
#include "composition/patches/BuiltIns.h"

namespace ov::composition {

namespace {

// fontSize and alignment are clamped again in execute, so values outside these ranges still give a
// size of 1 to 1000 pixels and a valid menu entry.
const PortDeclaration kInputs[] = {
    {.key = "string", .type = PortType::String, .name = "String", .defaultValue = "Hello"},
    {.key = "fontName", .type = PortType::String, .name = "Font Name", .defaultValue = "Sans"},
    {.key = "fontSize", .type = PortType::Number, .name = "Font Size (pixels)", .defaultValue = 48.0,
     .minimum = 1.0, .maximum = 1000.0},
    {.key = "maxWidth", .type = PortType::Number, .name = "Wrap Width (pixels, 0: none)", .minimum = 0.0},
    {.key = "alignment", .type = PortType::Index, .name = "Alignment", .menuItems = {"Left", "Center", "Right"}},
};

const PortDeclaration kOutputs[] = {
    {.key = "image", .type = PortType::Image, .name = "Image"},
};

// White text on transparency, laid out by Pango; tint it where it is drawn.
class TextPatch : public Patch {
public:
    explicit TextPatch(std::string id) : Patch("Text", std::move(id), ExecutionMode::Processor) {
        addInputs(kInputs);
        addOutputs(kOutputs);
    }

protected:
    bool execute(RenderState&) override {
        // Measure on a 1x1 surface, then draw on one of the right size.
        cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        cairo_t* cr = cairo_create(probe);
        PangoLayout* layout = pango_cairo_create_layout(cr);
        pango_layout_set_text(layout, input("string")->string().c_str(), -1);
        PangoFontDescription* font = pango_font_description_from_string(input("fontName")->string().c_str());
        // Absolute size is in Pango units, PANGO_SCALE per pixel, so 48 pixels becomes 48 * 1024 =
        // 49152.
        pango_font_description_set_absolute_size(font, std::clamp(input("fontSize")->number(), 1.0, 1000.0) * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        if (double wrap = input("maxWidth")->number(); wrap > 0) {
            // The cap keeps the product within int: 16384 * 1024 is 16777216.
            pango_layout_set_width(layout, static_cast<int>(std::min(wrap, 16384.0) * PANGO_SCALE));
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        }
        static const PangoAlignment kAlign[] = {PANGO_ALIGN_LEFT, PANGO_ALIGN_CENTER, PANGO_ALIGN_RIGHT};
        // Menu indices above 2 fall to Right.
        pango_layout_set_alignment(layout, kAlign[std::min<std::int64_t>(input("alignment")->index(), 2)]);
        PangoRectangle ink, logical;
        pango_layout_get_pixel_extents(layout, &ink, &logical);
        // An empty string still gets a 1x1 image, and text larger than 8192 pixels in either
        // direction is cropped.
        int w = std::clamp(logical.width, 1, 8192), h = std::clamp(logical.height, 1, 8192);

        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* draw = cairo_create(surface);
        cairo_set_source_rgba(draw, 1, 1, 1, 1);
        // The logical rectangle may start away from the origin, and shifting by its offset puts
        // its top-left corner at pixel 0,0.
        cairo_move_to(draw, -logical.x, -logical.y);
        // The layout was made on the probe's context and has to be updated for this one before
        // drawing.
        pango_cairo_update_layout(draw, layout);
        pango_cairo_show_layout(draw, layout);
        // Pending drawing must reach the pixel memory before that memory is read directly below.
        cairo_surface_flush(surface);

        // Cairo's ARGB32 is premultiplied, native-endian 0xAARRGGBB.
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < h; ++y) {
            // Rows are stride bytes apart, which can be more than w * 4.
            const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
            for (int x = 0; x < w; ++x) {
                std::uint32_t p = row[x];
                std::uint8_t* out = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
                // Channels are copied without dividing by alpha, so white at half coverage,
                // 0x80808080, becomes the bytes 0x80, 0x80, 0x80, 0x80.
                out[0] = static_cast<std::uint8_t>(p >> 16);
                out[1] = static_cast<std::uint8_t>(p >> 8);
                out[2] = static_cast<std::uint8_t>(p);
                out[3] = static_cast<std::uint8_t>(p >> 24);
            }
        }
        cairo_destroy(draw);
        cairo_surface_destroy(surface);
        // The layout is released before the probe context it was created on.
        g_object_unref(layout);
        cairo_destroy(cr);
        cairo_surface_destroy(probe);
        output("image")->setValue(foundation::ImageRef(std::make_shared<ImageBuffer>(w, h, std::move(rgba))));
        return true;
    }
};

}  // namespace

void registerTextPatch(PatchRegistrar& registrar) {
    registrar.registerPatchClass("Text", "lays out text into an image",
                                 [](const PatchContext& c, std::string&) -> std::unique_ptr<Patch> {
                                     return std::make_unique<TextPatch>(c.identifier);
                                 });
}

}  // namespace ov::composition
