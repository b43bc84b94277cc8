/*
 * Opens a separate X11 connection, reads the root window into a pixbuf and saves it as PNG. The
 * connection is closed again on every path after it opened.
 */
#include "platform/gtk/Screenshot.h"

#include <gdk/gdk.h>

namespace ov::platform::gtk {

bool captureScreen(const std::string& path, std::string* error) {
    // Must come before the display is opened, or another backend could be chosen.
    gdk_set_allowed_backends("x11");
    GdkDisplay* display = gdk_display_open(nullptr);
    if (!display) {
        if (error) *error = "cannot open the display (is DISPLAY set?)";
        return false;
    }
    GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    GdkPixbuf* picture =
        gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    bool ok = false;
    if (!picture) {
        if (error) *error = "cannot read the screen";
    } else {
        GError* gerror = nullptr;
        ok = gdk_pixbuf_save(picture, path.c_str(), "png", &gerror, nullptr);
        // Prefers GdkPixbuf's own message and falls back to naming the path.
        if (!ok && error) *error = gerror ? gerror->message : "cannot write " + path;
        if (gerror) g_error_free(gerror);
        g_object_unref(picture);
    }
    gdk_display_close(display);
    return ok;
}

}  // namespace ov::platform::gtk
