#pragma once

// A window on GtkWindow. Frames are in the runner's coordinates and include
// the window manager's frame (read from _NET_FRAME_EXTENTS).

#include <gtk/gtk.h>

#include <mutex>
#include <optional>
#include <string>

#include "platform/Window.h"
#include "platform/gtk/Screens.h"

namespace ov::platform::gtk {

class ApplicationGtk;
class ViewGtk;

class WindowGtk final : public Window {
public:
    WindowGtk(ApplicationGtk& app, const foundation::Rect& contentRect, std::uint32_t styleMask, bool panel);
    ~WindowGtk() override;
    WindowGtk(const WindowGtk&) = delete;
    WindowGtk& operator=(const WindowGtk&) = delete;

    // Until the window manager has placed the window, the frame asked for.
    // Any thread (the runner reads it while rendering): a copy the main
    // thread keeps current.
    foundation::Rect frame() const override;
    void setFrame(const foundation::Rect& frame, bool display, bool animate) override;
    std::uint32_t styleMask() const override { return styleMask_; }
    std::optional<Screen> screen() const override;

    std::int32_t level() const override { return level_; }
    void setLevel(std::int32_t level) override;
    void setMinSize(const foundation::Size& size) override;
    void setContentAspectRatio(const foundation::Size& ratio) override;
    void setContentResizeIncrements(const foundation::Size& increments) override;
    bool setFrameUsingName(const std::string& name) override;
    void setFrameAutosaveName(const std::string& name) override;

    std::string title() const override { return title_; }
    void setTitle(const std::string& title) override;
    double alphaValue() const override;
    void setAlphaValue(double alpha) override;
    void animateAlphaValue(double alpha) override;
    // A plain GTK widget as the whole content (a panel's parameter view).
    void setContentWidget(GtkWidget* widget);
    // Windows have the screen's alpha visual from creation where there is
    // one; an opaque window paints its background and its content view with
    // full alpha, so a compositor shows nothing through it.
    void setOpaque(bool opaque) override;
    void setBackgroundColor(const foundation::Color& color) override;
    // X11 windows have no shadow of their own (a compositor may draw one):
    // kept as a setting only.
    void setHasShadow(bool shadow) override { hasShadow_ = shadow; }
    void setIgnoresMouseEvents(bool ignores) override;
    void setAcceptsMouseMovedEvents(bool accepts) override { acceptsMouseMoved_ = accepts; }

    void setContentView(View* view) override;
    View* contentView() const override;
    void makeFirstResponder(View* view) override;
    void setDelegate(WindowDelegate* delegate) override { delegate_ = delegate; }

    void makeKeyAndOrderFront() override;
    void orderFront() override;
    void orderOut() override;
    bool isVisible() const override;
    bool isKeyWindow() const override;
    bool isMainWindow() const override;

    // While disabled, frame changes are held and made in one step when
    // flushing is enabled again (or at flushWindowIfNeeded).
    void disableFlushWindow() override;
    void disableScreenUpdatesUntilFlush() override;
    void enableFlushWindow() override;
    void flushWindowIfNeeded() override;

    GtkWindow* gtkWindow() const { return GTK_WINDOW(window_); }
    bool isPanel() const { return panel_; }
    bool acceptsMouseMovedEvents() const { return acceptsMouseMoved_; }
    bool hasShadow() const { return hasShadow_; }
    bool isMiniaturized() const { return iconified_; }
    bool ignoresMouseEvents() const { return ignoresMouse_; }
    WindowDelegate* delegate() const { return delegate_; }
    FrameInsets insets() const;
    // The content area's size as last asked or laid out (points).
    foundation::Size contentSize() const;

    // Iconifying on behalf of the application hiding: no miniaturize notifications.
    void hideForApplication();
    void unhideForApplication();
    bool hiddenForApplication() const { return hiddenForApplication_; }

    bool enterFullScreen(const Screen& screen);
    void exitFullScreen();
    bool isFullScreen() const { return fullScreen_; }
    // The window shows what is behind it only when neither it nor its GL
    // surface is opaque.
    void setSurfaceOpaque(bool opaque);
    // Whether a context drawing into the content view must write full alpha.
    bool contentNeedsOpaqueAlpha() const;
    void screenSpaceChanged() { publishFrame(); }

private:
    static gboolean onConfigure(GtkWidget*, GdkEventConfigure* event, WindowGtk* self);
    static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, WindowGtk* self);
    static gboolean onDelete(GtkWidget*, GdkEvent*, WindowGtk* self);
    static gboolean onProperty(GtkWidget*, GdkEventProperty* event, WindowGtk* self);
    static gboolean onMap(GtkWidget*, GdkEvent*, WindowGtk* self);
    static gboolean onVisibility(GtkWidget*, GdkEventVisibility* event, WindowGtk* self);
    static void onRealize(GtkWidget*, WindowGtk* self);
    static void onActiveChanged(GObject*, GParamSpec*, WindowGtk* self);
    static void onContentAllocated(GtkWidget*, GdkRectangle*, WindowGtk* self);
    static gboolean onChildPosition(GtkOverlay*, GtkWidget* child, GdkRectangle* place, WindowGtk* self);

    void applyFrame(const foundation::Rect& frame);
    void applyGeometryHints();
    void applyStacking();
    void applyAfterRealize();
    void applyOpacity();
    bool isSolid() const;
    void readFrameExtents();
    void leaveFullScreenExtents();
    foundation::Rect placedFrame() const;  // from the last configure and the frame extents
    foundation::Rect currentFrame() const;  // main thread
    void publishFrame();
    foundation::Size contentSizeFor(const foundation::Rect& frame) const;
    void saveFrame();
    bool coversMonitor(GdkMonitor** monitor) const;

    ApplicationGtk& app_;
    GtkWidget* window_;
    // The content area: the content view lies on it where its frame says
    // (the whole area unless placed, e.g. letterboxed in full screen), with
    // the window's background around it.
    GtkWidget* contentArea_;
    GtkCssProvider* css_ = nullptr;
    const std::uint32_t styleMask_;
    const bool panel_;
    WindowDelegate* delegate_ = nullptr;
    ViewGtk* contentView_ = nullptr;

    std::string title_;
    std::int32_t level_ = 0;
    double alpha_ = 1;
    double fadeFrom_ = 1, fadeTo_ = 1;
    gint64 fadeStart_ = 0;
    guint fadeSource_ = 0;
    bool opaque_ = true;
    bool surfaceOpaque_ = false;  // until a context says otherwise, the window decides
    std::optional<foundation::Color> backgroundColor_;
    bool hasShadow_ = true;
    bool ignoresMouse_ = false;
    bool acceptsMouseMoved_ = false;
    foundation::Size minSize_;
    foundation::Size aspect_;
    foundation::Size increments_;
    std::string autosaveName_;

    // Geometry as X last reported it (GDK coordinates, content area).
    bool placed_ = false;
    GdkRectangle content_{};
    std::optional<FrameInsets> extents_;  // the window manager's, once it has said
    std::optional<FrameInsets> normalExtents_;  // the last ones outside full screen
    // What was last asked: the frame until X confirms it, and the content size
    // that tells our own resizes from the user's.
    std::optional<foundation::Rect> requestedFrame_;
    foundation::Size targetContentSize_;
    guint requestTimeout_ = 0;
    int screenIndex_ = -1;

    bool resizePending_ = false;  // windowDidResize, at the next layout
    bool iconified_ = false;
    bool fullyObscured_ = false;
    bool hiddenForApplication_ = false;
    bool wasActive_ = false;

    bool fullScreen_ = false;        // by enterFullScreen
    bool levelFullScreen_ = false;   // by a screen-saver level covering a monitor
    bool restoreAfterFullScreen_ = false;
    foundation::Rect savedFrame_;    // before full screen

    mutable std::mutex frameMutex_;
    foundation::Rect publishedFrame_;  // protected by frameMutex_

    int flushDisabled_ = 0;
    bool holdUntilFlush_ = false;
    std::optional<foundation::Rect> heldFrame_;
};

}  // namespace ov::platform::gtk
