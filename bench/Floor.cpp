// The floor of our toolkit stack: a GTK 3 window whose content a native X
// window shows, cleared to one colour and swapped through EGL once per
// refresh on the main thread, nothing else. What the runner costs beyond
// this is its own.
//
//   ov_bench_floor [WIDTH HEIGHT]

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct Floor {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
    long frames = 0;
};

bool startEgl(Floor& f, GtkWidget* area) {
    GdkWindow* window = gtk_widget_get_window(area);
    if (!gdk_window_ensure_native(window)) return false;
    Display* x = gdk_x11_display_get_xdisplay(gtk_widget_get_display(area));
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    f.display = getPlatformDisplay ? getPlatformDisplay(EGL_PLATFORM_X11_KHR, x, nullptr) : eglGetDisplay(x);
    if (!eglInitialize(f.display, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API)) return false;
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RED_SIZE,   8, EGL_GREEN_SIZE, 8,
                                 EGL_BLUE_SIZE,    8,              EGL_DEPTH_SIZE, 24, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                 EGL_NONE};
    EGLConfig config;
    EGLint count = 0;
    if (!eglChooseConfig(f.display, attributes, &config, 1, &count) || count < 1) return false;
    f.context = eglCreateContext(f.display, config, EGL_NO_CONTEXT, nullptr);
    f.surface = eglCreateWindowSurface(f.display, config, static_cast<EGLNativeWindowType>(gdk_x11_window_get_xid(window)),
                                       nullptr);
    if (f.context == EGL_NO_CONTEXT || f.surface == EGL_NO_SURFACE) return false;
    if (!eglMakeCurrent(f.display, f.surface, f.surface, f.context)) return false;
    eglSwapInterval(f.display, 1);
    return true;
}

gboolean frame(gpointer data) {
    auto* f = static_cast<Floor*>(data);
    // The same colour as the bench's shader, so one probe sees both.
    glClearColor(1.0f, 0.0f, 0.5f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    eglSwapBuffers(f->display, f->surface);
    ++f->frames;
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    int width = argc > 2 ? std::atoi(argv[1]) : 640, height = argc > 2 ? std::atoi(argv[2]) : 360;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "floor");
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_app_paintable(area, TRUE);
    gtk_container_add(GTK_CONTAINER(window), area);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    Floor f;
    if (!startEgl(f, area)) {
        std::fprintf(stderr, "ov_bench_floor: no EGL window surface\n");
        return 1;
    }
    // 60 Hz on the main loop, as precise as GLib's timeouts are.
    g_timeout_add_full(G_PRIORITY_HIGH, 1000 / 60, frame, &f, nullptr);
    frame(&f);
    gtk_main();
    return 0;
}
