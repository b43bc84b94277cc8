#include "platform/gtk/ViewGtk.h"

#include <gdk/gdkx.h>

#include <algorithm>

#include "platform/gtk/WindowGtk.h"

namespace ov::platform::gtk {

namespace {

constexpr GdkEventMask kViewEvents = static_cast<GdkEventMask>(
    GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_KEY_PRESS_MASK |
    GDK_KEY_RELEASE_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK |
    GDK_PROXIMITY_IN_MASK | GDK_PROXIMITY_OUT_MASK | GDK_TOUCHPAD_GESTURE_MASK | GDK_FOCUS_CHANGE_MASK);

}  // namespace

ViewGtk::ViewGtk() : widget_(gtk_drawing_area_new()) {
    g_object_ref_sink(widget_);
    gtk_widget_set_can_focus(widget_, TRUE);
    gtk_widget_set_app_paintable(widget_, TRUE);
    gtk_widget_add_events(widget_, kViewEvents);
    // GL draws into the X window from another thread: GTK must neither paint
    // a background nor draw through an offscreen buffer over it.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_set_double_buffered(widget_, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect_after(widget_, "realize", G_CALLBACK(onRealize), this);
    g_signal_connect(widget_, "unrealize", G_CALLBACK(onUnrealize), this);
    g_signal_connect(widget_, "size-allocate", G_CALLBACK(onSizeAllocate), this);
    g_signal_connect(widget_, "draw", G_CALLBACK(onDraw), this);
    g_signal_connect(widget_, "event", G_CALLBACK(onEvent), this);
    g_signal_connect(widget_, "drag-data-received", G_CALLBACK(onDragDataReceived), this);
}

ViewGtk::~ViewGtk() {
    if (window_) window_->setContentView(nullptr);
    g_signal_handlers_disconnect_by_data(widget_, this);
    for (Observer* observer : std::vector<Observer*>(observers_)) observer->viewWillBeDestroyed();
    observers_.clear();
    if (GtkWidget* parent = gtk_widget_get_parent(widget_)) gtk_container_remove(GTK_CONTAINER(parent), widget_);
    gtk_widget_destroy(widget_);
    g_object_unref(widget_);
}

void ViewGtk::setWindow(WindowGtk* window) {
    window_ = window;
    publishFrame();
    for (Observer* observer : std::vector<Observer*>(observers_)) observer->viewDidChangeWindow();
}

void ViewGtk::publishFrame() {
    foundation::Rect frame = detachedFrame_;
    if (window_) {
        int windowHeight = gtk_widget_get_allocated_height(gtk_widget_get_toplevel(widget_));
        frame = {{double(allocation_.x), double(windowHeight - allocation_.y - allocation_.height)},
                 {double(allocation_.width), double(allocation_.height)}};
    }
    std::lock_guard lock(frameMutex_);
    publishedFrame_ = frame;
}

foundation::Rect ViewGtk::frame() const {
    std::lock_guard lock(frameMutex_);
    return publishedFrame_;
}

void ViewGtk::setFrame(const foundation::Rect& frame) {
    if (!window_) {
        detachedFrame_ = frame;
        publishFrame();
        return;
    }
    foundation::Rect windowFrame = window_->frame();
    FrameInsets insets = window_->insets();
    windowFrame.size = {frame.size.width + insets.left + insets.right, frame.size.height + insets.top + insets.bottom};
    // Keep the top edge where it is, as a window growing downwards would on screen.
    foundation::Rect current = window_->frame();
    windowFrame.origin.y = current.origin.y + current.size.height - windowFrame.size.height;
    window_->setFrame(windowFrame, true, false);
}

void ViewGtk::setEventHandler(ViewEventHandler* handler) { handler_ = handler; }

bool ViewGtk::enterFullScreenMode(const Screen& screen) { return window_ && window_->enterFullScreen(screen); }

void ViewGtk::exitFullScreenMode() {
    if (window_) window_->exitFullScreen();
}

bool ViewGtk::isInFullScreenMode() const { return window_ && window_->isFullScreen(); }

void ViewGtk::registerForFileDrops() {
    static const GtkTargetEntry kTargets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_drag_dest_set(widget_, GTK_DEST_DEFAULT_ALL, kTargets, 1, GDK_ACTION_COPY);
}

unsigned long ViewGtk::nativeWindow() const {
    GdkWindow* window = gtk_widget_get_window(widget_);
    return window && gtk_widget_get_realized(widget_) ? gdk_x11_window_get_xid(window) : 0;
}

int ViewGtk::pixelWidth() const {
    GdkWindow* window = gtk_widget_get_window(widget_);
    if (!window || !gtk_widget_get_realized(widget_)) return 0;
    return gdk_window_get_width(window) * gdk_window_get_scale_factor(window);
}

int ViewGtk::pixelHeight() const {
    GdkWindow* window = gtk_widget_get_window(widget_);
    if (!window || !gtk_widget_get_realized(widget_)) return 0;
    return gdk_window_get_height(window) * gdk_window_get_scale_factor(window);
}

void ViewGtk::addObserver(Observer* observer) {
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void ViewGtk::removeObserver(Observer* observer) { std::erase(observers_, observer); }

void ViewGtk::onRealize(GtkWidget* widget, ViewGtk* self) {
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!gdk_window_ensure_native(window)) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_pattern(window, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // EGL talks to X on a connection of its own, which must see the window first.
    gdk_display_sync(gdk_window_get_display(window));
    unsigned long xid = gdk_x11_window_get_xid(window);
    for (Observer* observer : std::vector<Observer*>(self->observers_)) observer->nativeWindowDidAppear(xid);
}

void ViewGtk::onUnrealize(GtkWidget*, ViewGtk* self) {
    for (Observer* observer : std::vector<Observer*>(self->observers_)) observer->nativeWindowWillDisappear();
}

void ViewGtk::onSizeAllocate(GtkWidget*, GdkRectangle* allocation, ViewGtk* self) {
    bool changed = allocation->x != self->allocation_.x || allocation->y != self->allocation_.y ||
                   allocation->width != self->allocation_.width || allocation->height != self->allocation_.height;
    self->allocation_ = *allocation;
    if (!changed) return;
    self->publishFrame();
    for (Observer* observer : std::vector<Observer*>(self->observers_)) observer->nativeWindowDidResize();
    if (self->handler_) self->handler_->viewFrameDidChange();
}

gboolean ViewGtk::onDraw(GtkWidget*, cairo_t*, ViewGtk*) { return TRUE; }

gboolean ViewGtk::onEvent(GtkWidget* widget, GdkEvent* event, ViewGtk* self) {
    if (event->type == GDK_BUTTON_PRESS) gtk_widget_grab_focus(widget);
    EventTranslator::Options options;
    options.acceptsMouseMoved = self->window_ && self->window_->acceptsMouseMovedEvents();
    GtkSettings* settings = gtk_widget_get_settings(widget);
    gint time = 400, distance = 5;
    g_object_get(settings, "gtk-double-click-time", &time, "gtk-double-click-distance", &distance, nullptr);
    options.doubleClickMilliseconds = static_cast<guint>(time);
    options.doubleClickDistance = distance;
    auto events = self->translator_.translate(*event, gtk_widget_get_allocated_height(widget), options);
    if (self->handler_) {
        for (const auto& e : events) self->handler_->handleEvent(e);
    }
    switch (event->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
        return TRUE;  // the view's, not for bindings further up
    default:
        return FALSE;
    }
}

void ViewGtk::onDragDataReceived(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                                 ViewGtk* self) {
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return;
    std::vector<std::string> paths;
    for (gchar** uri = uris; *uri; ++uri) {
        if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    g_strfreev(uris);
    if (!paths.empty() && self->handler_) self->handler_->filesDropped(paths);
}

}  // namespace ov::platform::gtk
