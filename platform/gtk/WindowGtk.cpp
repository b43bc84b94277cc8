/*
 * Keeps a GTK toplevel window, with a GtkOverlay as its content area holding at most one ViewGtk,
 * in step with the runner's idea of a window frame. A frame set by the runner is first recorded as
 * requestedFrame_ and published at once. It stands until a configure event confirms it within a
 * unit, or until a 500 ms timeout falls back to the frame X reports. frame() returns a copy
 * published under a mutex so other threads can read it. GDK signals for configure, window state,
 * property, visibility and focus changes are turned into delegate and application calls. Stacking,
 * full screen and geometry hints are recomputed from stored state whenever it changes.
 */
#include "platform/gtk/WindowGtk.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "foundation/Log.h"
#include "platform/gtk/ApplicationGtk.h"
#include "platform/gtk/DisplayServicesX11.h"
#include "platform/gtk/ViewGtk.h"

#include "platform/gtk/X11.h"

namespace ov::platform::gtk {

namespace {

// How long a requested frame stands for the real one when X has not
// confirmed it (the window manager may have placed the window elsewhere).
constexpr guint kRequestMilliseconds = 500;
// The fade lasts 250 ms, counted in microseconds because g_get_monotonic_time returns
// microseconds.
constexpr double kFadeMicroseconds = 250'000;

// Each of the four components may differ by at most 1, e.g. {10,20,300,200} and
// {10.8,19.5,301,200} count as near. This absorbs rounding between GDK's integer pixels and the
// runner's doubles.
bool near(const foundation::Rect& a, const foundation::Rect& b) {
    auto close = [](double x, double y) { return std::abs(x - y) <= 1; };
    return close(a.origin.x, b.origin.x) && close(a.origin.y, b.origin.y) && close(a.size.width, b.size.width) &&
           close(a.size.height, b.size.height);
}

// std::to_chars without a precision writes the shortest text that reads back to the same double,
// independent of locale, so parseFrame's from_chars recovers the exact value. A conversion error
// yields "0".
std::string number(double value) {
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : "0";
}

// Defaults key for an autosave name, e.g. "main" gives "Window Frame main".
std::string frameKey(const std::string& name) { return "Window Frame " + name; }

// Four numbers separated by single spaces in the order x y width height, e.g. {{100,50},{640,480}}
// gives "100 50 640 480".
std::string frameString(const foundation::Rect& r) {
    return number(r.origin.x) + " " + number(r.origin.y) + " " + number(r.size.width) + " " + number(r.size.height);
}

// Reads exactly four numbers. Any text after the fourth is ignored, and a missing, malformed or
// non-finite value rejects the whole string.
std::optional<foundation::Rect> parseFrame(const std::string& text) {
    double values[4];
    const char* p = text.data();
    const char* end = p + text.size();
    for (double& value : values) {
        while (p < end && *p == ' ') ++p;
        auto [next, error] = std::from_chars(p, end, value);
        if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
        p = next;
    }
    // A zero or negative size is rejected, e.g. "0 0 0 480" gives nullopt, so a stored frame can
    // never make an empty window.
    if (values[2] <= 0 || values[3] <= 0) return std::nullopt;
    return foundation::Rect{{values[0], values[1]}, {values[2], values[3]}};
}

// Strict comparisons, so rectangles that only share an edge do not intersect: a at x 0 width 100
// and b at x 100 give false.
bool intersects(const foundation::Rect& a, const foundation::Rect& b) {
    return a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
           a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}

// gtk_window_fullscreen_on_monitor takes a monitor number, not a GdkMonitor. The result is -1 when
// the monitor is not on the display.
int monitorIndex(GdkDisplay* display, GdkMonitor* monitor) {
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        if (gdk_display_get_monitor(display, i) == monitor) return i;
    }
    return -1;
}

}  // namespace

// contentRect excludes the window manager's frame; the constructor widens it by the insets into a
// full frame before applying it.
WindowGtk::WindowGtk(ApplicationGtk& app, const foundation::Rect& contentRect, std::uint32_t styleMask, bool panel)
    : app_(app), window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)), contentArea_(gtk_overlay_new()), styleMask_(styleMask),
      panel_(panel) {
    GtkWindow* window = gtkWindow();
    gtk_container_add(GTK_CONTAINER(window_), contentArea_);
    gtk_widget_show(contentArea_);
    // GtkOverlay asks this for each overlay child's rectangle. onChildPosition answers only for
    // the content view.
    g_signal_connect(contentArea_, "get-child-position", G_CALLBACK(onChildPosition), this);
    // Connected after the default handler, so the overlay and its children already have their new
    // allocation when onContentAllocated runs.
    g_signal_connect_after(contentArea_, "size-allocate", G_CALLBACK(onContentAllocated), this);
    // Only titled windows get decorations from the window manager.
    gtk_window_set_decorated(window, (styleMask & kTitledWindowMask) != 0);
    // The alpha visual from the start where the screen has one: an X window
    // keeps its visual, and making a new one for an opacity change would
    // unmap and map the window (a flash, focus lost and regained).
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, rgba);
    // Whether alpha must be forced opaque depends on the compositor (see contentNeedsOpaqueAlpha),
    // so the opacity is reapplied when compositing starts or stops. The destructor disconnects
    // this handler by its data.
    g_signal_connect_swapped(screen, "composited-changed", G_CALLBACK(+[](WindowGtk* self) { self->applyOpacity(); }),
                             this);
    if (panel) {
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
        // Kept above the application's main window by the window manager.
        if (WindowGtk* main = app_.firstOrdinaryWindow()) gtk_window_set_transient_for(window, main->gtkWindow());
        if (styleMask & kHUDWindowMask) gtk_style_context_add_class(gtk_widget_get_style_context(window_), "osd");
    }
    // Without these masks GDK would not deliver the property-notify events that carry frame
    // extents, nor the structure and visibility events handled below.
    gtk_widget_add_events(window_, GDK_PROPERTY_CHANGE_MASK | GDK_STRUCTURE_MASK | GDK_VISIBILITY_NOTIFY_MASK);
    // The provider carries the background colour written by applyOpacity. This object owns it and
    // releases it in the destructor.
    css_ = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(onWindowState), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
    g_signal_connect(window_, "property-notify-event", G_CALLBACK(onProperty), this);
    g_signal_connect(window_, "map-event", G_CALLBACK(onMap), this);
    g_signal_connect(window_, "visibility-notify-event", G_CALLBACK(onVisibility), this);
    g_signal_connect_after(window_, "realize", G_CALLBACK(onRealize), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(onActiveChanged), this);
    app_.registerWindow(this);

    // No extents have been read yet, so insets come from the application's estimate for the style.
    // Example: content at (100,100) sized 400x300 with insets left 2, right 2, top 30, bottom 2
    // gives a frame at (98,98) sized 404x334.
    FrameInsets in = insets();
    applyFrame({{contentRect.origin.x - in.left, contentRect.origin.y - in.bottom},
                {contentRect.size.width + in.left + in.right, contentRect.size.height + in.top + in.bottom}});
}

WindowGtk::~WindowGtk() {
    // Pending timeouts are removed first; their callbacks dereference this.
    if (requestTimeout_) g_source_remove(requestTimeout_);
    if (fadeSource_) g_source_remove(fadeSource_);
    if (contentView_) {
        // Unrealizes the view while the window still exists: GL surfaces go first.
        gtk_container_remove(GTK_CONTAINER(contentArea_), contentView_->widget());
        contentView_->setWindow(nullptr);
        contentView_ = nullptr;
    }
    app_.unregisterWindow(this);
    // Handlers are disconnected before gtk_widget_destroy, so signals emitted while the widgets
    // are torn down do not reach a half-destroyed object. The screen outlives the window, so its
    // handler must go too.
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(contentArea_, this);
    g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(window_), this);
    gtk_widget_destroy(window_);
    g_object_unref(css_);
}

// The window manager's real _NET_FRAME_EXTENTS once readFrameExtents has stored them, otherwise
// the application's estimate for the style mask.
FrameInsets WindowGtk::insets() const { return extents_ ? *extents_ : app_.insetsForStyle(styleMask_); }

// The content area's allocation is used once it is realized and larger than 1x1. Before that, the
// size is derived from the current frame.
foundation::Size WindowGtk::contentSize() const {
    int width = gtk_widget_get_allocated_width(contentArea_), height = gtk_widget_get_allocated_height(contentArea_);
    // Before the first layout, the size asked for.
    if (!gtk_widget_get_realized(contentArea_) || width <= 1 || height <= 1) return contentSizeFor(currentFrame());
    return {double(width), double(height)};
}

void WindowGtk::onContentAllocated(GtkWidget*, GdkRectangle*, WindowGtk* self) {
    // resizePending_ is set by onConfigure. Clearing it here makes windowDidResize arrive once per
    // resize, after the content view has been laid out at the new size.
    if (!self->resizePending_) return;
    self->resizePending_ = false;
    if (self->delegate_) self->delegate_->windowDidResize(*self);
}

gboolean WindowGtk::onChildPosition(GtkOverlay*, GtkWidget* child, GdkRectangle* place, WindowGtk* self) {
    // Returning FALSE for other children leaves their placement to GtkOverlay's default.
    if (!self->contentView_ || child != self->contentView_->widget()) return FALSE;
    int width = gtk_widget_get_allocated_width(self->contentArea_);
    int height = gtk_widget_get_allocated_height(self->contentArea_);
    *place = self->contentView_->placementIn(width, height);
    return TRUE;
}

// Frame size minus insets, never below 1, e.g. 404x334 with insets 2/2/30/2 gives 400x300, and a
// 3x3 frame gives 1x1.
foundation::Size WindowGtk::contentSizeFor(const foundation::Rect& frame) const {
    FrameInsets in = insets();
    return {std::max(1.0, frame.size.width - in.left - in.right), std::max(1.0, frame.size.height - in.top - in.bottom)};
}

// content_ is the client area from the last configure event in GDK coordinates. It is grown by the
// insets to the outer frame, with the top inset above it, and then converted to runner
// coordinates.
foundation::Rect WindowGtk::placedFrame() const {
    FrameInsets in = insets();
    return app_.screenSpace().toRunner(content_.x - in.left, content_.y - in.top, content_.width + in.left + in.right,
                                       content_.height + in.top + in.bottom);
}

// While a request is unconfirmed it is reported as the frame, so the runner sees what it asked for
// rather than a stale position.
foundation::Rect WindowGtk::currentFrame() const { return requestedFrame_ ? *requestedFrame_ : placedFrame(); }

// The frame is computed outside the lock. Only the copy into publishedFrame_ is guarded, so
// frame() on another thread always gets a whole rectangle.
void WindowGtk::publishFrame() {
    foundation::Rect frame = currentFrame();
    std::lock_guard lock(frameMutex_);
    publishedFrame_ = frame;
}

foundation::Rect WindowGtk::frame() const {
    std::lock_guard lock(frameMutex_);
    return publishedFrame_;
}

void WindowGtk::setFrame(const foundation::Rect& frame, bool, bool) {
    // The negated test also rejects NaN sizes, since comparisons with NaN are false.
    if (!(frame.size.width > 0 && frame.size.height > 0)) return;
    if (fullScreen_) {
        // Where the window goes when it leaves full screen.
        savedFrame_ = frame;
        return;
    }
    applyFrame(frame);
}

void WindowGtk::applyFrame(const foundation::Rect& frame) {
    // The requested frame is published even when the request is held, so frame() already reports
    // it.
    requestedFrame_ = frame;
    publishFrame();
    if (flushDisabled_ > 0 || holdUntilFlush_) {
        // Only the last held frame is kept. enableFlushWindow or flushWindowIfNeeded sends it
        // later.
        heldFrame_ = frame;
        return;
    }
    GtkWindow* window = gtkWindow();
    // Set before the hints are applied, because a non-resizable window's fixed size hints are
    // built from it. onConfigure also compares against it to tell this request's resize from the
    // user's.
    targetContentSize_ = contentSizeFor(frame);
    // Stacking first: leaving a level's full screen must reach the window
    // manager before the new geometry, or it would restore the old one after.
    applyStacking();
    applyGeometryHints();
    if (!fullScreen_ && !levelFullScreen_) {
        foundation::Point topLeft = app_.screenSpace().topLeftInGdk(frame);
        // North-west gravity: the window manager puts its frame's corner there.
        gtk_window_move(window, static_cast<int>(std::lround(topLeft.x)), static_cast<int>(std::lround(topLeft.y)));
        gtk_window_resize(window, static_cast<int>(std::lround(targetContentSize_.width)),
                          static_cast<int>(std::lround(targetContentSize_.height)));
    }
    // Each request restarts the 500 ms window for confirmation.
    if (requestTimeout_) g_source_remove(requestTimeout_);
    requestTimeout_ = 0;
    // While unmapped no timeout is armed, so the requested frame stands until a configure event
    // matches it or a later request arms one.
    if (gtk_widget_get_mapped(window_)) {
        requestTimeout_ = g_timeout_add(
            kRequestMilliseconds,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<WindowGtk*>(data);
                // The timeout gives up on confirmation: the frame reverts to what X last reported
                // in configure events.
                self->requestTimeout_ = 0;
                self->requestedFrame_.reset();
                self->publishFrame();
                return G_SOURCE_REMOVE;
            },
            this);
    }
}

std::optional<Screen> WindowGtk::screen() const {
    GdkWindow* window = gtk_widget_get_window(window_);
    // No screen until the first configure event has placed the window and it has a GdkWindow.
    if (!placed_ || !window) return std::nullopt;
    GdkDisplay* display = app_.display();
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, window);
    if (!monitor) return std::nullopt;
    return screenOfMonitor(display, monitor);
}

void WindowGtk::setLevel(std::int32_t level) {
    level_ = level;
    applyStacking();
}

bool WindowGtk::coversMonitor(GdkMonitor** monitor) const {
    // The first monitor whose frame is within 1 of the window's current frame in every component
    // counts as covered.
    foundation::Rect f = currentFrame();
    GdkDisplay* display = app_.display();
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* candidate = gdk_display_get_monitor(display, i);
        if (near(screenOfMonitor(display, candidate).frame, f)) {
            *monitor = candidate;
            return true;
        }
    }
    return false;
}

void WindowGtk::applyStacking() {
    GtkWindow* window = gtkWindow();
    // Full screen forces keep-above and drops keep-below. The shielding level also hides the
    // window from the taskbar and pager.
    Stacking stacking = stackingForLevel(level_);
    bool shielding = stacking == Stacking::KeepAboveFullScreen;
    gtk_window_set_keep_below(window, stacking == Stacking::KeepBelow && !fullScreen_);
    gtk_window_set_keep_above(window, stacking == Stacking::KeepAbove || shielding || fullScreen_);
    gtk_window_set_skip_taskbar_hint(window, shielding);
    gtk_window_set_skip_pager_hint(window, shielding);
    if (fullScreen_) return;
    // A keep-above window still sits under a focused full-screen one; at
    // the shielding level a window covering a monitor becomes full screen too.
    GdkMonitor* monitor = nullptr;
    // A window manager is needed because the full-screen request is handled by it.
    bool cover = shielding && app_.hasWindowManager() && coversMonitor(&monitor);
    // levelFullScreen_ records that this path made the window full screen, so the request is sent
    // only when coverage starts and undone only when it ends.
    if (cover && !levelFullScreen_) {
        levelFullScreen_ = true;
        gtk_window_fullscreen_on_monitor(window, gtk_widget_get_screen(window_),
                                         monitorIndex(app_.display(), monitor));
    } else if (!cover && levelFullScreen_) {
        levelFullScreen_ = false;
        // Normal extents are restored before unfullscreen, so the frame computed meanwhile does
        // not use the empty full-screen extents.
        leaveFullScreenExtents();
        gtk_window_unfullscreen(window);
    }
}

void WindowGtk::applyGeometryHints() {
    // The hints are rebuilt from scratch each time. A zero mask clears any earlier constraint,
    // e.g. leaving full screen.
    GdkGeometry geometry{};
    guint mask = 0;
    // Full screen takes the monitor's size whatever the hints say.
    if (!fullScreen_ && !levelFullScreen_) {
        FrameInsets in = insets();
        if (!(styleMask_ & kResizableWindowMask)) {
            // Fixed for the user; setFrame still resizes (the hints follow it).
            geometry.min_width = geometry.max_width = static_cast<int>(std::lround(targetContentSize_.width));
            geometry.min_height = geometry.max_height = static_cast<int>(std::lround(targetContentSize_.height));
            mask |= GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
        } else {
            if (minSize_.width > 0 || minSize_.height > 0) {
                // minSize_ is a frame size and the hint is a content size. Example: 300x200 with
                // insets 2/2/30/2 gives 296x168, never below 1.
                geometry.min_width = std::max(1, static_cast<int>(std::lround(minSize_.width - in.left - in.right)));
                geometry.min_height = std::max(1, static_cast<int>(std::lround(minSize_.height - in.top - in.bottom)));
                mask |= GDK_HINT_MIN_SIZE;
            }
            if (aspect_.width > 0 && aspect_.height > 0) {
                // A ratio of 16 by 9 gives min and max aspect of about 1.778, pinning the content
                // to that shape.
                geometry.min_aspect = geometry.max_aspect = aspect_.width / aspect_.height;
                // Without a base size of its own the minimum size serves as
                // one, and the ratio would bind only the size above it.
                mask |= GDK_HINT_ASPECT | GDK_HINT_BASE_SIZE;
            }
            if (increments_.width >= 1 || increments_.height >= 1) {
                // Once either increment is at least 1, both are sent and the smaller one is
                // clamped to 1. Example: (10, 0) gives width_inc 10, height_inc 1.
                geometry.width_inc = std::max(1, static_cast<int>(std::lround(increments_.width)));
                geometry.height_inc = std::max(1, static_cast<int>(std::lround(increments_.height)));
                mask |= GDK_HINT_RESIZE_INC | GDK_HINT_BASE_SIZE;
            }
        }
    }
    // A null geometry widget makes GTK apply the hints to the window itself.
    gtk_window_set_geometry_hints(gtkWindow(), nullptr, &geometry, static_cast<GdkWindowHints>(mask));
}

void WindowGtk::setMinSize(const foundation::Size& size) {
    minSize_ = size;
    // Each of these setters stores its value and rebuilds the whole set of hints.
    applyGeometryHints();
}

void WindowGtk::setContentAspectRatio(const foundation::Size& ratio) {
    aspect_ = ratio;
    applyGeometryHints();
}

void WindowGtk::setContentResizeIncrements(const foundation::Size& increments) {
    increments_ = increments;
    applyGeometryHints();
}

bool WindowGtk::setFrameUsingName(const std::string& name) {
    // Returns false when the key is missing, is not a string, or does not parse as a frame.
    auto value = app_.defaults().objectForKey(frameKey(name));
    const std::string* text = value ? value->string() : nullptr;
    auto saved = text ? parseFrame(*text) : std::nullopt;
    if (!saved) return false;
    // A frame saved on a monitor that has gone comes back on the main screen.
    auto screens = app_.screens();
    bool visible = std::any_of(screens.begin(), screens.end(),
                               [&](const Screen& s) { return intersects(s.frame, *saved); });
    // Centred on the first screen; a frame larger than that screen goes to its origin. Example:
    // screen 1920x1080 at (0,0), saved 800x600, gives origin (560,240).
    if (!visible && !screens.empty()) {
        const foundation::Rect& main = screens.front().frame;
        saved->origin.x = main.origin.x + std::max(0.0, (main.size.width - saved->size.width) / 2);
        saved->origin.y = main.origin.y + std::max(0.0, (main.size.height - saved->size.height) / 2);
    }
    applyFrame(*saved);
    return true;
}

// Only records the name. saveFrame writes under it after configure events and extents changes.
void WindowGtk::setFrameAutosaveName(const std::string& name) { autosaveName_ = name; }

void WindowGtk::saveFrame() {
    if (autosaveName_.empty()) return;
    // While a request is pending the requested frame is what gets stored, not X's.
    app_.defaults().setObjectForKey(frameString(currentFrame()), frameKey(autosaveName_));
}

void WindowGtk::setTitle(const std::string& title) {
    title_ = title;
    gtk_window_set_title(gtkWindow(), title.c_str());
}

void WindowGtk::animateAlphaValue(double alpha) {
    fadeFrom_ = alpha_;
    // A fade runs from the current alpha to a target clamped to 0..1. A NaN or infinite target
    // becomes fully opaque.
    fadeTo_ = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0;
    fadeStart_ = g_get_monotonic_time();
    // A fade already running keeps its 16 ms timer. The new start time and endpoints above restart
    // it from the alpha reached so far.
    if (fadeSource_) return;
    fadeSource_ = g_timeout_add(16, [](gpointer data) -> gboolean {
        auto* self = static_cast<WindowGtk*>(data);
        // Example: 125,000 µs after the start, t is 0.5, so a fade from 0 to 1 sets alpha 0.5. t
        // is capped at 1 to land exactly on the target.
        double t = std::min(1.0, double(g_get_monotonic_time() - self->fadeStart_) / kFadeMicroseconds);
        self->setAlphaValue(self->fadeFrom_ + (self->fadeTo_ - self->fadeFrom_) * t);
        if (t < 1.0) return G_SOURCE_CONTINUE;
        self->fadeSource_ = 0;
        return G_SOURCE_REMOVE;
    }, this);
}

// During a fade the target is reported, not the intermediate value.
double WindowGtk::alphaValue() const { return fadeSource_ ? fadeTo_ : alpha_; }

void WindowGtk::setContentWidget(GtkWidget* widget) {
    // Replaces the overlay's main child, not the content view, which is an overlay child. The
    // widget is first taken from any other container.
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(contentArea_))) gtk_container_remove(GTK_CONTAINER(contentArea_), child);
    if (GtkWidget* parent = gtk_widget_get_parent(widget)) gtk_container_remove(GTK_CONTAINER(parent), widget);
    gtk_container_add(GTK_CONTAINER(contentArea_), widget);
    gtk_widget_show(widget);
}

void WindowGtk::setAlphaValue(double alpha) {
    alpha_ = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0;
    // The window manager's opacity, not GTK's: on the alpha visual GTK would
    // paint its own widgets translucent and leave the GL view as it is.
    if (GdkWindow* window = gtk_widget_get_window(window_)) gdk_window_set_opacity(window, alpha_);
}

void WindowGtk::setOpaque(bool opaque) {
    opaque_ = opaque;
    applyOpacity();
}

void WindowGtk::setSurfaceOpaque(bool opaque) {
    surfaceOpaque_ = opaque;
    applyOpacity();
}

// Either flag makes the window solid.
bool WindowGtk::isSolid() const { return opaque_ || surfaceOpaque_; }

bool WindowGtk::contentNeedsOpaqueAlpha() const {
    // Without a compositor X ignores alpha; with one, a solid window must not
    // let a composition's alpha through.
    return isSolid() && gdk_screen_is_composited(gtk_widget_get_screen(window_)) &&
           gtk_widget_get_visual(window_) == gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_));
}

void WindowGtk::applyOpacity() {
    // GTK marks the window's opaque region itself when its background is opaque.
    if (backgroundColor_) {
        const foundation::Color& color = *backgroundColor_;
        // Channels are rounded to 0..255, e.g. 0.5 gives 128. A solid window is always drawn with
        // alpha 1: colour (1,0.5,0,0.3) gives rgba(255,128,0,1), or rgba(255,128,0,0.3) when not
        // solid.
        auto channel = [](double v) { return std::to_string(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
        double alpha = isSolid() ? 1.0 : std::clamp(color.alpha, 0.0, 1.0);
        std::string css = "window { background-color: rgba(" + channel(color.red) + "," + channel(color.green) + "," +
                          channel(color.blue) + "," + number(alpha) + "); }";
        gtk_css_provider_load_from_data(css_, css.c_str(), -1, nullptr);
    }
    // The content view learns that opacity may have changed, since its own handling depends on the
    // window's.
    if (contentView_) contentView_->windowOpacityDidChange();
}

void WindowGtk::setBackgroundColor(const foundation::Color& color) {
    backgroundColor_ = color;
    applyOpacity();
}

void WindowGtk::setIgnoresMouseEvents(bool ignores) {
    ignoresMouse_ = ignores;
    // Before realization the flag is only stored. applyAfterRealize reads it when the window is
    // realized.
    if (gtk_widget_get_realized(window_)) applyAfterRealize();
}

void WindowGtk::setContentView(View* view) {
    // A view that is not a ViewGtk becomes null, so passing one removes the current content view.
    auto* gtkView = dynamic_cast<ViewGtk*>(view);
    if (gtkView == contentView_) return;
    if (contentView_) {
        gtk_container_remove(GTK_CONTAINER(contentArea_), contentView_->widget());
        contentView_->setWindow(nullptr);
    }
    // Assigned before the view is taken from another window, so the early return above stops any
    // call back into this window.
    contentView_ = gtkView;
    if (!gtkView) return;
    if (gtkView->window()) gtkView->window()->setContentView(nullptr);
    GtkWidget* widget = gtkView->widget();
    if (GtkWidget* parent = gtk_widget_get_parent(widget)) gtk_container_remove(GTK_CONTAINER(parent), widget);
    // Added as an overlay child so onChildPosition decides its rectangle.
    gtk_overlay_add_overlay(GTK_OVERLAY(contentArea_), widget);
    gtk_widget_show(widget);
    // The view learns its window only after it has been added to the overlay.
    gtkView->setWindow(this);
    gtk_widget_grab_focus(widget);
}

View* WindowGtk::contentView() const { return contentView_; }

void WindowGtk::makeFirstResponder(View* view) {
    auto* gtkView = dynamic_cast<ViewGtk*>(view);
    // A null or foreign view clears keyboard focus. A view in another toplevel is ignored.
    if (!gtkView) {
        gtk_window_set_focus(gtkWindow(), nullptr);
    } else if (gtk_widget_get_toplevel(gtkView->widget()) == window_) {
        gtk_widget_grab_focus(gtkView->widget());
    }
}

void WindowGtk::makeKeyAndOrderFront() {
    // Unhides the application and de-iconifies the window first, because presenting an iconified
    // window may not restore it.
    if (app_.isHidden()) app_.unhide();
    GtkWindow* window = gtkWindow();
    if (iconified_) gtk_window_deiconify(window);
    // Before realization there is no GdkWindow to ask for an X server time, so a plain present
    // realizes and maps it.
    if (!gtk_widget_get_realized(window_)) {
        gtk_window_present(window);
        return;
    }
    gtk_widget_show(window_);
    // A real time stamp, or a window manager preventing focus stealing may refuse.
    gtk_window_present_with_time(window, gdk_x11_get_server_time(gtk_widget_get_window(window_)));
}

void WindowGtk::orderFront() {
    GtkWindow* window = gtkWindow();
    if (!gtk_widget_get_visible(window_)) {
        // Shown without taking focus. The default is set back so later maps, e.g. from
        // makeKeyAndOrderFront, do take focus.
        gtk_window_set_focus_on_map(window, FALSE);
        gtk_widget_show(window_);
        gtk_window_set_focus_on_map(window, TRUE);
    }
    if (GdkWindow* gdkWindow = gtk_widget_get_window(window_)) gdk_window_raise(gdkWindow);
}

void WindowGtk::orderOut() { gtk_widget_hide(window_); }

// An iconified window counts as not visible even though GTK still has it shown.
bool WindowGtk::isVisible() const { return gtk_widget_get_visible(window_) && !iconified_; }

bool WindowGtk::isKeyWindow() const { return gtk_window_is_active(gtkWindow()); }

bool WindowGtk::isMainWindow() const { return app_.mainWindow() == this; }

// A counter, so disable and enable calls nest.
void WindowGtk::disableFlushWindow() { ++flushDisabled_; }

void WindowGtk::disableScreenUpdatesUntilFlush() { holdUntilFlush_ = true; }

void WindowGtk::enableFlushWindow() {
    if (flushDisabled_ > 0) --flushDisabled_;
    // The held frame goes out only when the counter reaches zero with no pending hold. Example:
    // two disables and two setFrame calls send just the second frame, on the second enable.
    if (flushDisabled_ == 0 && !holdUntilFlush_ && heldFrame_) {
        foundation::Rect held = *heldFrame_;
        heldFrame_.reset();
        applyFrame(held);
    }
}

void WindowGtk::flushWindowIfNeeded() {
    // Ends the hold even if flushing is still disabled. The frame then waits for
    // enableFlushWindow.
    holdUntilFlush_ = false;
    if (flushDisabled_ == 0 && heldFrame_) {
        foundation::Rect held = *heldFrame_;
        heldFrame_.reset();
        applyFrame(held);
    }
}

void WindowGtk::hideForApplication() {
    // The flag keeps onWindowState from reporting this iconify to the delegate as a miniaturize.
    hiddenForApplication_ = true;
    gtk_window_iconify(gtkWindow());
}

void WindowGtk::unhideForApplication() {
    hiddenForApplication_ = false;
    gtk_window_deiconify(gtkWindow());
}

bool WindowGtk::enterFullScreen(const Screen& screen) {
    GdkDisplay* display = app_.display();
    GdkMonitor* monitor = monitorForScreen(display, screen);
    if (!monitor) return false;
    // The frame to restore is captured only when entering from a normal window. A second call, or
    // one during level full screen, keeps the earlier frame.
    if (!fullScreen_ && !levelFullScreen_) savedFrame_ = currentFrame();
    fullScreen_ = true;
    levelFullScreen_ = false;
    // Cancels a restore still waiting from an earlier exit, which would otherwise move the window
    // out of full screen.
    restoreAfterFullScreen_ = false;
    applyStacking();
    applyGeometryHints();
    GtkWindow* window = gtkWindow();
    if (app_.hasWindowManager()) {
        gtk_window_fullscreen_on_monitor(window, gtk_widget_get_screen(window_), monitorIndex(display, monitor));
    } else {
        // Nobody to ask: cover the monitor ourselves.
        GdkRectangle r;
        gdk_monitor_get_geometry(monitor, &r);
        gtk_window_move(window, r.x, r.y);
        gtk_window_resize(window, r.width, r.height);
        // With no window manager no configure confirmation is certain and no timeout is armed
        // here, so the monitor's rectangle stands as the frame until a configure event matches it.
        requestedFrame_ = app_.screenSpace().toRunner(r);
        publishFrame();
    }
    makeKeyAndOrderFront();
    return true;
}

void WindowGtk::exitFullScreen() {
    // Level full screen from applyStacking is not left here.
    if (!fullScreen_) return;
    fullScreen_ = false;
    // Out of full screen the content view fills the window again, as it
    // follows the window's size there.
    if (contentView_) contentView_->fillWindow();
    leaveFullScreenExtents();
    if (app_.hasWindowManager()) {
        gtk_window_unfullscreen(gtkWindow());
        // Window managers put the window back where they like (openbox: at 0, 0).
        restoreAfterFullScreen_ = true;
    }
    // The saved frame is applied now. With a window manager it is applied again from onWindowState
    // once the window manager reports full screen over.
    applyFrame(savedFrame_);
}

// The window manager takes its frame away in full screen and says so only
// after giving it back: until then, the frame from before stands.
void WindowGtk::leaveFullScreenExtents() {
    // normalExtents_ is filled only by readFrameExtents outside full screen. Before any read,
    // extents_ stays as it is.
    if (normalExtents_) extents_ = normalExtents_;
}

void WindowGtk::readFrameExtents() {
    GdkWindow* window = gtk_widget_get_window(window_);
    if (!window) return;
    // Until the window manager has said full screen is over, the frame from
    // before stands: a late read of the full-screen extents (none) would
    // size the restored content as the whole frame.
    if (restoreAfterFullScreen_ && !fullScreen_) return;
    auto extents = x11::frameExtents(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window));
    if (!extents) return;
    double scale = gdk_window_get_scale_factor(window);
    // The property is in device pixels. Example: scale 2 and a top extent of 60 give a top inset
    // of 30.
    FrameInsets insets{extents->left / scale, extents->right / scale, extents->top / scale, extents->bottom / scale};
    if (!(gdk_window_get_state(window) & GDK_WINDOW_STATE_FULLSCREEN)) normalExtents_ = insets;
    // Unchanged extents do nothing. A change moves the outer frame computed from content_, so the
    // frame is republished and saved.
    if (extents_ && *extents_ == insets) return;
    extents_ = insets;
    publishFrame();
    if (placed_) saveFrame();
}

void WindowGtk::applyAfterRealize() {
    GdkWindow* window = gtk_widget_get_window(window_);
    // Moving is always allowed. Resize and maximize, minimize and close are offered only when the
    // style mask has them.
    guint functions = GDK_FUNC_MOVE;
    if (styleMask_ & kResizableWindowMask) functions |= GDK_FUNC_RESIZE | GDK_FUNC_MAXIMIZE;
    if (styleMask_ & kMiniaturizableWindowMask) functions |= GDK_FUNC_MINIMIZE;
    if (styleMask_ & kClosableWindowMask) functions |= GDK_FUNC_CLOSE;
    gdk_window_set_functions(window, static_cast<GdkWMFunction>(functions));
    gdk_window_set_opacity(window, alpha_);
    if (ignoresMouse_) {
        // An empty input shape lets pointer events pass through to windows below. A null region
        // restores the normal shape.
        cairo_region_t* empty = cairo_region_create();
        gdk_window_input_shape_combine_region(window, empty, 0, 0);
        cairo_region_destroy(empty);
    } else {
        gdk_window_input_shape_combine_region(window, nullptr, 0, 0);
    }
    readFrameExtents();
}

void WindowGtk::onRealize(GtkWidget*, WindowGtk* self) { self->applyAfterRealize(); }

gboolean WindowGtk::onConfigure(GtkWidget*, GdkEventConfigure* event, WindowGtk* self) {
    // The toplevel's GdkWindow is the client window, so these are the content area's position and
    // size, not the outer frame's.
    GdkRectangle now{event->x, event->y, event->width, event->height};
    // The first configure only establishes placement and is never reported as a move or resize.
    bool first = !self->placed_;
    bool moved = now.x != self->content_.x || now.y != self->content_.y;
    bool resized = now.width != self->content_.width || now.height != self->content_.height;
    self->content_ = now;
    self->placed_ = true;
    // A held frame has been recorded as requestedFrame_ but not sent yet, so a configure that
    // happens to match it must not clear it.
    if (self->requestedFrame_ && near(self->placedFrame(), *self->requestedFrame_) && !self->heldFrame_) {
        self->requestedFrame_.reset();
        if (self->requestTimeout_) g_source_remove(self->requestTimeout_);
        self->requestTimeout_ = 0;
    }
    self->publishFrame();
    WindowDelegate* delegate = self->delegate_;
    if (resized && !first) {
        // The size matches what applyFrame or an earlier delegate answer asked for, so it is not
        // the user's resize.
        bool ours = std::lround(self->targetContentSize_.width) == now.width &&
                    std::lround(self->targetContentSize_.height) == now.height;
        if (!ours) {
            // The user resized: the delegate may answer another size.
            self->targetContentSize_ = {double(now.width), double(now.height)};
            FrameInsets in = self->insets();
            foundation::Size proposed{now.width + in.left + in.right, now.height + in.top + in.bottom};
            foundation::Size answer = delegate ? delegate->windowWillResizeToSize(*self, proposed) : proposed;
            // Example: proposed 404x334 answered with 404x300 and insets 2/2/30/2 gives content
            // 400x268. Storing it as the target makes the configure that follows count as this
            // window's own.
            if (answer != proposed && answer.width > 0 && answer.height > 0) {
                self->targetContentSize_ = {std::max(1.0, answer.width - in.left - in.right),
                                            std::max(1.0, answer.height - in.top - in.bottom)};
                gtk_window_resize(self->gtkWindow(), static_cast<int>(std::lround(self->targetContentSize_.width)),
                                  static_cast<int>(std::lround(self->targetContentSize_.height)));
            }
        }
        // Said once the content view has its new size (the next layout).
        self->resizePending_ = true;
    }
    if (moved && !first && delegate) {
        // X says so only afterwards; both notifications come together.
        delegate->windowWillMove(*self);
        delegate->windowDidMove(*self);
    }
    GdkWindow* window = gtk_widget_get_window(self->window_);
    int index = window ? monitorIndex(self->app_.display(),
                                      gdk_display_get_monitor_at_window(self->app_.display(), window))
                       : -1;
    // windowDidChangeScreen is sent only after a known index, so the first placement never counts
    // as a change.
    if (self->screenIndex_ != -1 && index != self->screenIndex_ && delegate) delegate->windowDidChangeScreen(*self);
    self->screenIndex_ = index;
    // Saves after every configure except a first one that leaves content_ as it stood.
    if (!first || moved || resized) self->saveFrame();
    return FALSE;
}

gboolean WindowGtk::onWindowState(GtkWidget*, GdkEventWindowState* event, WindowGtk* self) {
    WindowDelegate* delegate = self->delegate_;
    // Only changes to the iconified bit are handled. A de-iconify tells the application and asks
    // the delegate to redraw.
    if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
        bool iconified = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
        self->iconified_ = iconified;
        if (iconified && !self->hiddenForApplication_ && delegate) {
            delegate->windowWillMiniaturize(*self);
            delegate->windowDidMiniaturize(*self);
        }
        if (!iconified) {
            self->app_.windowDeiconified(self);
            if (delegate) delegate->windowDidExpose(*self);
        }
    }
    if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) &&
        !(event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) && self->restoreAfterFullScreen_) {
        self->restoreAfterFullScreen_ = false;
        self->applyFrame(self->savedFrame_);
    }
    return FALSE;
}

gboolean WindowGtk::onDelete(GtkWidget*, GdkEvent*, WindowGtk* self) {
    // Some window managers (openbox) keep a close button whatever the hints say.
    if (!(self->styleMask_ & kClosableWindowMask)) return TRUE;
    if (self->delegate_ && !self->delegate_->windowShouldClose(*self)) return TRUE;
    if (self->delegate_) self->delegate_->windowWillClose(*self);
    gtk_widget_hide(self->window_);
    return TRUE;  // hidden, not destroyed
}

gboolean WindowGtk::onProperty(GtkWidget*, GdkEventProperty* event, WindowGtk* self) {
    // The window manager announces its frame size through this property. Other property changes
    // are ignored.
    if (event->atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS")) self->readFrameExtents();
    return FALSE;
}

gboolean WindowGtk::onMap(GtkWidget*, GdkEvent*, WindowGtk* self) {
    if (self->delegate_) self->delegate_->windowDidExpose(*self);
    return FALSE;
}

gboolean WindowGtk::onVisibility(GtkWidget*, GdkEventVisibility* event, WindowGtk* self) {
    bool obscured = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
    // windowDidExpose is sent only on the change from fully obscured to at least partly visible.
    if (self->fullyObscured_ && !obscured && self->delegate_) self->delegate_->windowDidExpose(*self);
    self->fullyObscured_ = obscured;
    return FALSE;
}

void WindowGtk::onActiveChanged(GObject*, GParamSpec*, WindowGtk* self) {
    bool active = gtk_window_is_active(self->gtkWindow());
    // notify::is-active can fire without a change. wasActive_ makes the application hear only real
    // transitions.
    if (active == self->wasActive_) return;
    self->wasActive_ = active;
    self->app_.windowKeyChanged(self, active);
}

}  // namespace ov::platform::gtk
