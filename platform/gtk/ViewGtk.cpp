/*
 * Wraps a GtkDrawingArea whose native X window is handed to observers for GL drawing; GTK paints
 * nothing in it. setFrame stores an optional placement in runner coordinates (y up from the
 * content bottom). placementIn turns it into the GDK rectangle the view is laid out at and records
 * it in laidOut_. onSizeAllocate then compares against that and publishes the frame under
 * frameMutex_ for frame() to read. GDK events go through the translator to the handler, and
 * file-URI drops are reduced to local paths for it.
 */
#include "platform/gtk/ViewGtk.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>

#include "platform/gtk/WindowGtk.h"

namespace ov::platform::gtk {

namespace {

// Without these masks GTK would not deliver these kinds of events to the "event" handler.
constexpr GdkEventMask kViewEvents = static_cast<GdkEventMask>(
    GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_KEY_PRESS_MASK |
    GDK_KEY_RELEASE_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK |
    GDK_PROXIMITY_IN_MASK | GDK_PROXIMITY_OUT_MASK | GDK_TOUCHPAD_GESTURE_MASK | GDK_TOUCH_MASK |
    GDK_FOCUS_CHANGE_MASK);

}  // namespace

// The floating reference is sunk so the view owns the widget. The widget therefore survives being
// moved between containers until the destructor's unref.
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
    g_signal_connect(widget_, "drag-motion", G_CALLBACK(onDragMotion), this);
    g_signal_connect(widget_, "drag-drop", G_CALLBACK(onDragDrop), this);
    g_signal_connect(widget_, "drag-data-received", G_CALLBACK(onDragDataReceived), this);
}

ViewGtk::~ViewGtk() {
    if (window_) window_->setContentView(nullptr);
    // Handlers are disconnected first, so the unrealize and destroy that follow never call back
    // into this half-destroyed object. Observers hear viewWillBeDestroyed instead of
    // nativeWindowWillDisappear.
    g_signal_handlers_disconnect_by_data(widget_, this);
    // The list is iterated over a copy because an observer may remove itself during the callback.
    for (Observer* observer : std::vector<Observer*>(observers_)) observer->viewWillBeDestroyed();
    observers_.clear();
    if (GtkWidget* parent = gtk_widget_get_parent(widget_)) gtk_container_remove(GTK_CONTAINER(parent), widget_);
    gtk_widget_destroy(widget_);
    g_object_unref(widget_);
}

void ViewGtk::setWindow(WindowGtk* window) {
    window_ = window;
    // The frame depends on the window's content size, so it is republished whenever the window
    // changes.
    publishFrame();
    for (Observer* observer : std::vector<Observer*>(observers_)) observer->viewDidChangeWindow();
}

void ViewGtk::windowOpacityDidChange() {
    for (Observer* observer : std::vector<Observer*>(observers_)) observer->windowOpacityDidChange();
}

void ViewGtk::publishFrame() {
    foundation::Rect frame = detachedFrame_;
    // A size of 1 or less means not allocated yet. Worked example: with content 800×600 and
    // laidOut_ y = 100, height 200, the runner's y is 600 − 100 − 200 = 300.
    if (window_ && allocation_.width > 1 && allocation_.height > 1) {
        foundation::Size area = window_->contentSize();
        frame = {{double(laidOut_.x), area.height - laidOut_.y - allocation_.height},
                 {double(allocation_.width), double(allocation_.height)}};
    } else if (window_) {
        // Not laid out yet: where the layout will put it.
        frame = placement_ ? *placement_ : foundation::Rect{{0, 0}, window_->contentSize()};
    }
    // The lock covers only the write; the frame is computed outside it.
    std::lock_guard lock(frameMutex_);
    publishedFrame_ = frame;
}

// Worked example: height 600 and a placement of y = 300, h = 200 give GDK y = 100. Sizes are
// rounded and kept at least 1. The result is stored in laidOut_ so that onSizeAllocate can notice
// moves.
GdkRectangle ViewGtk::placementIn(int width, int height) const {
    if (!placement_) {
        laidOut_ = {0, 0, width, height};
        return laidOut_;
    }
    const foundation::Rect& p = *placement_;
    int w = static_cast<int>(std::lround(p.size.width)), h = static_cast<int>(std::lround(p.size.height));
    int x = static_cast<int>(std::lround(p.origin.x));
    int y = height - static_cast<int>(std::lround(p.origin.y)) - h;  // y down in GDK
    laidOut_ = {x, y, std::max(1, w), std::max(1, h)};
    return laidOut_;
}

void ViewGtk::fillWindow() {
    if (!placement_) return;
    placement_.reset();
    gtk_widget_queue_resize(widget_);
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
    foundation::Size area = window_->contentSize();
    // Within half a point of the whole content area counts as filling it, e.g. (0.2, 0, 800.4,
    // 600) in an 800×600 area. Such a frame clears the placement.
    auto near = [](double a, double b) { return std::abs(a - b) < 0.5; };
    bool fills = near(frame.origin.x, 0) && near(frame.origin.y, 0) && near(frame.size.width, area.width) &&
                 near(frame.size.height, area.height);
    std::optional<foundation::Rect> placement;
    if (!fills) placement = frame;
    // An unchanged placement skips both the republish and the relayout.
    if (placement == placement_) return;
    placement_ = placement;
    publishFrame();
    gtk_widget_queue_resize(widget_);
}

void ViewGtk::setEventHandler(ViewEventHandler* handler) { handler_ = handler; }

bool ViewGtk::enterFullScreenMode(const Screen& screen) { return window_ && window_->enterFullScreen(screen); }

void ViewGtk::exitFullScreenMode() {
    if (window_) window_->exitFullScreen();
}

bool ViewGtk::isInFullScreenMode() const { return window_ && window_->isFullScreen(); }

void ViewGtk::registerForFileDrops() {
    static const GtkTargetEntry kTargets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    // The view answers the drag itself (dropActionFor): no defaults.
    gtk_drag_dest_set(widget_, static_cast<GtkDestDefaults>(0), kTargets, 1,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE));
}

// Returns 0 until the widget is realized.
unsigned long ViewGtk::nativeWindow() const {
    GdkWindow* window = gtk_widget_get_window(widget_);
    return window && gtk_widget_get_realized(widget_) ? gdk_x11_window_get_xid(window) : 0;
}

int ViewGtk::pixelWidth() const {
    GdkWindow* window = gtk_widget_get_window(widget_);
    if (!window || !gtk_widget_get_realized(widget_)) return 0;
    // Logical size times the scale factor, e.g. 800 at scale 2 gives 1600 pixels.
    return gdk_window_get_width(window) * gdk_window_get_scale_factor(window);
}

int ViewGtk::pixelHeight() const {
    GdkWindow* window = gtk_widget_get_window(widget_);
    if (!window || !gtk_widget_get_realized(widget_)) return 0;
    return gdk_window_get_height(window) * gdk_window_get_scale_factor(window);
}

void ViewGtk::addObserver(Observer* observer) {
    // Adding the same observer twice keeps a single entry.
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void ViewGtk::removeObserver(Observer* observer) { std::erase(observers_, observer); }

void ViewGtk::onRealize(GtkWidget* widget, ViewGtk* self) {
    GdkWindow* window = gtk_widget_get_window(widget);
    // The view needs an X window of its own for EGL to draw into. If one cannot be made, observers
    // are never told of one.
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
    // A move inside the content area keeps the allocation (it starts at 0, 0
    // in the area's window for the view) but changes where it was laid out.
    bool resized = allocation->width != self->allocation_.width || allocation->height != self->allocation_.height;
    // Counts as moved when either the allocation's origin or the laid-out origin has changed since
    // the last allocation.
    bool moved = allocation->x != self->allocation_.x || allocation->y != self->allocation_.y ||
                 self->laidOut_.x != self->reportedOrigin_.x || self->laidOut_.y != self->reportedOrigin_.y;
    self->allocation_ = *allocation;
    self->reportedOrigin_ = {self->laidOut_.x, self->laidOut_.y, 0, 0};
    // Only a resize reaches nativeWindowDidResize, but either a resize or a move reaches the
    // handler.
    if (!resized && !moved) return;
    self->publishFrame();
    if (resized) {
        for (Observer* observer : std::vector<Observer*>(self->observers_)) observer->nativeWindowDidResize();
    }
    if (self->handler_) self->handler_->viewFrameDidChange();
}

// Returning TRUE stops any default drawing over the GL output.
gboolean ViewGtk::onDraw(GtkWidget*, cairo_t*, ViewGtk*) { return TRUE; }

gboolean ViewGtk::onEvent(GtkWidget* widget, GdkEvent* event, ViewGtk* self) {
    // A click takes keyboard focus, so key events follow to this view.
    if (event->type == GDK_BUTTON_PRESS) gtk_widget_grab_focus(widget);
    EventTranslator::Options options;
    options.acceptsMouseMoved = self->window_ && self->window_->acceptsMouseMovedEvents();
    GtkSettings* settings = gtk_widget_get_settings(widget);
    // Defaults in case the settings lack these values. They are read on every event, so a changed
    // setting applies at once.
    gint time = 400, distance = 5;
    g_object_get(settings, "gtk-double-click-time", &time, "gtk-double-click-distance", &distance, nullptr);
    options.doubleClickMilliseconds = static_cast<guint>(time);
    options.doubleClickDistance = distance;
    // The allocated height is passed so the translator can flip y.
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
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
        return TRUE;  // the view's, not for bindings further up
    default:
        return FALSE;
    }
}

gboolean ViewGtk::onDragMotion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, ViewGtk*) {
    // An action of 0 refuses the drag, which happens when the data offers no text/uri-list target.
    GdkDragAction answer = static_cast<GdkDragAction>(0);
    if (gtk_drag_dest_find_target(widget, context, nullptr) != GDK_NONE)
        answer = dropActionFor(gdk_drag_context_get_actions(context));
    gdk_drag_status(context, answer, time);
    return TRUE;
}

gboolean ViewGtk::onDragDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, ViewGtk*) {
    GdkAtom target = gtk_drag_dest_find_target(widget, context, nullptr);
    // A refused drop is finished as failed and never requests the data.
    if (target == GDK_NONE || !dropActionFor(gdk_drag_context_get_actions(context))) {
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
    }
    gtk_drag_get_data(widget, context, target, time);
    return TRUE;
}

void ViewGtk::onDragDataReceived(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                                 guint time, ViewGtk* self) {
    std::vector<std::string> paths = localPathsOf(gtk_selection_data_get_uris(data));
    // Accepted whatever it held; only files reach the handler.
    gtk_drag_finish(context, TRUE, FALSE, time);
    if (!paths.empty() && self->handler_) self->handler_->filesDropped(paths);
}

}  // namespace ov::platform::gtk
