#pragma once

// A view: a GTK drawing area with an X window of its own (GL draws into it
// from another thread), that turns GDK input into the runner's events.

#include <gtk/gtk.h>

#include <mutex>
#include <optional>
#include <vector>

#include "platform/Window.h"
#include "platform/gtk/EventTranslation.h"

namespace ov::platform::gtk {

class WindowGtk;

class ViewGtk final : public View {
public:
    ViewGtk();
    ~ViewGtk() override;
    ViewGtk(const ViewGtk&) = delete;
    ViewGtk& operator=(const ViewGtk&) = delete;

    // Any thread (the runner reads it while rendering): a copy kept current.
    // Before its first layout in a window, the window's content area.
    foundation::Rect frame() const override;
    // In a window, places the view inside the content area (letterboxing in
    // full screen); a frame covering the whole area lets it follow the
    // window's size again. The window's size does not change.
    void setFrame(const foundation::Rect& frame) override;
    void setEventHandler(ViewEventHandler* handler) override;
    // Makes the view's window full screen on `screen`; false without a window
    // or when no monitor matches.
    bool enterFullScreenMode(const Screen& screen) override;
    void exitFullScreenMode() override;
    bool isInFullScreenMode() const override;
    void registerForFileDrops() override;
    int backingScaleFactor() const override { return gtk_widget_get_scale_factor(widget_); }

    GtkWidget* widget() const { return widget_; }
    WindowGtk* window() const { return window_; }
    void setWindow(WindowGtk* window);  // by WindowGtk::setContentView
    // Where the view lies in a content area of this size (GDK coordinates).
    GdkRectangle placementIn(int width, int height) const;
    // Follows the window's size again (leaving full screen).
    void fillWindow();
    void windowOpacityDidChange();  // by WindowGtk
    // The X window GL draws into; 0 while the view is not realized.
    unsigned long nativeWindow() const;
    // Drawable size in pixels.
    int pixelWidth() const;
    int pixelHeight() const;

    // Told when the X window appears and before it goes (contexts keep a
    // surface on it), and when its size changes. Main thread.
    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void nativeWindowDidAppear(unsigned long xid) = 0;
        virtual void nativeWindowWillDisappear() = 0;
        virtual void nativeWindowDidResize() {}
        // The view was put in a window, or taken out of one.
        virtual void viewDidChangeWindow() {}
        // The window became opaque or stopped being so.
        virtual void windowOpacityDidChange() {}
        // The view goes; forget it.
        virtual void viewWillBeDestroyed() = 0;
    };
    void addObserver(Observer* observer);
    void removeObserver(Observer* observer);

private:
    static void onRealize(GtkWidget* widget, ViewGtk* self);
    static void onUnrealize(GtkWidget* widget, ViewGtk* self);
    static void onSizeAllocate(GtkWidget* widget, GdkRectangle* allocation, ViewGtk* self);
    static gboolean onDraw(GtkWidget* widget, cairo_t* cr, ViewGtk* self);
    static gboolean onEvent(GtkWidget* widget, GdkEvent* event, ViewGtk* self);
    static gboolean onDragMotion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, ViewGtk* self);
    static gboolean onDragDrop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, ViewGtk* self);
    static void onDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                   GtkSelectionData* data, guint info, guint time, ViewGtk* self);

    GtkWidget* widget_;  // a reference of our own
    WindowGtk* window_ = nullptr;
    ViewEventHandler* handler_ = nullptr;
    EventTranslator translator_;
    std::vector<Observer*> observers_;
    void publishFrame();

    GtkAllocation allocation_{};
    foundation::Rect detachedFrame_;  // while the view has no window
    std::optional<foundation::Rect> placement_;  // in the content area, y up; none: fills it
    // Where the content area last put the view (GDK coordinates). The area
    // gives it a window of its own there, so its allocation starts at 0, 0.
    mutable GdkRectangle laidOut_{};
    GdkRectangle reportedOrigin_{};  // laidOut_ when the frame was last published
    mutable std::mutex frameMutex_;
    foundation::Rect publishedFrame_;  // protected by frameMutex_
};

}  // namespace ov::platform::gtk
