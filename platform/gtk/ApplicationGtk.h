#pragma once

// The application on GTK's main loop. One per process: GTK initialises once.

#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/UserDefaults.h"
#include "platform/Application.h"
#include "platform/gtk/MenuGtk.h"
#include "platform/gtk/Screens.h"
#include "platform/gtk/ServiceManager.h"

namespace ov::platform::gtk {

class DisplayServicesX11;
class EglDisplay;
class WindowGtk;
namespace x11 {
class Connection;
}

class ApplicationGtk final : public Application {
public:
    // Null, with `error` set, when GTK cannot open the X display.
    static std::unique_ptr<ApplicationGtk> create(const std::string& name, const std::string& mainMenuFile,
                                                  foundation::UserDefaults& defaults, std::string* error);
    ~ApplicationGtk() override;
    ApplicationGtk(const ApplicationGtk&) = delete;
    ApplicationGtk& operator=(const ApplicationGtk&) = delete;

    int run() override;
    // Also writes the preferences (saved window frames live there).
    void terminate() override;
    void setDelegate(ApplicationDelegate* delegate) override { delegate_ = delegate; }

    void postToMainThread(std::function<void()> work) override;
    std::unique_ptr<MainThreadWake> createMainThreadWake(std::function<void()> work) override;
    PerformToken performAfterDelay(double seconds, std::function<void()> work) override;
    void cancelPerform(PerformToken token) override;
    bool isActive() const override { return active_; }
    bool isHidden() const override { return hidden_; }

    Menu& mainMenu() override { return *menu_; }
    void setShowsAlphaInColorPanel(bool shows) override { showsAlpha_ = shows; }
    bool openURL(const std::string& url) override;
    void showAboutPanel(const std::string& name, const std::string& version) override;
    // Asks X (on a connection of its own) at most once per few milliseconds.
    foundation::Point mouseLocation() const override;

    std::vector<Screen> screens() const override;
    // The screen of the key window, else the primary monitor's.
    std::optional<Screen> mainScreen() const override;

    std::unique_ptr<Window> createWindow(const foundation::Rect& contentRect, std::uint32_t styleMask,
                                         bool panel) override;
    std::unique_ptr<View> createView() override;
    std::unique_ptr<ParameterView> createParameterView(ParameterSource& source, ParameterViewDelegate& delegate) override;
    foundation::Rect contentRectForFrameRect(const foundation::Rect& frame, std::uint32_t styleMask) const override;

    std::unique_ptr<OpenGLPixelFormat> createPixelFormat(std::span<const std::uint32_t> attributes) override;
    std::unique_ptr<OpenGLContext> createContext(const OpenGLPixelFormat& format) override;
    // At the primary output's refresh rate, 60 Hz when RandR does not know.
    std::unique_ptr<DisplayLink> createDisplayLinkForMainDisplay() override;

    DisplayServices& displayServices() override;
    ServiceManager& serviceManager() override { return serviceManager_; }
    std::optional<ColorProfile> systemColorProfile() override;

    // For the backend's own classes.
    GdkDisplay* display() const { return display_; }
    foundation::UserDefaults& defaults() const { return defaults_; }
    // Any thread: kept up to date from monitors-changed.
    ScreenSpace screenSpace() const { return {primaryBottom_.load(std::memory_order_relaxed)}; }
    // What the window manager puts around a window of this style: measured
    // once per kind of frame, zero without a window manager.
    FrameInsets insetsForStyle(std::uint32_t styleMask) const;
    bool hasWindowManager() const override;
    bool hasCompositingManager() const override;
    bool showsAlphaInColorPanel() const { return showsAlpha_; }
    // A colour chooser that shows opacity when the flag says so; the caller owns it.
    GtkWidget* createColorChooser(GtkWindow* parent, const std::string& title) const;
    MenuPresenter& menuPresenter() { return *presenter_; }
    ApplicationDelegate* delegate() const { return delegate_; }

    // Menu actions the application handles itself: "app.quit" terminates,
    // "app.hide" hides; others go to the delegate.
    void chooseMenuAction(const std::string& action);
    void hide();
    void unhide();

    void registerWindow(WindowGtk* window);
    void unregisterWindow(WindowGtk* window);
    void windowKeyChanged(WindowGtk* window, bool key);
    void windowDeiconified(WindowGtk* window);
    WindowGtk* mainWindow() const { return notifiedMain_; }
    // The first window made that is not a panel; null when there is none.
    WindowGtk* firstOrdinaryWindow() const;

private:
    ApplicationGtk(const std::string& name, foundation::UserDefaults& defaults);
    static void onMonitorsChanged(GdkScreen*, ApplicationGtk* self);
    static gboolean onTerminationSignal(gpointer self);
    static void onConnectionLoss();
    void updateMain();
    void updateScreenSpace();
    void resignIfNoWindowIsKey();

    std::string name_;
    foundation::UserDefaults& defaults_;
    GdkDisplay* display_ = nullptr;
    std::unique_ptr<x11::Connection> probeConnection_;  // main thread: frame-extent probes, colour profile, refresh rate
    std::atomic<double> primaryBottom_{0};
    std::atomic<int> scale_{1};

    mutable std::mutex pointerMutex_;
    // protected by pointerMutex_:
    std::unique_ptr<x11::Connection> pointerConnection_;
    mutable foundation::Point pointer_;
    mutable std::int64_t pointerQueried_ = 0;  // monotonic nanoseconds; 0: never
    // The latest pointer_ as two floats, for a caller that finds the query
    // busy: it never waits for another thread's round trip.
    mutable std::atomic<std::uint64_t> lastPointer_{0};
    ApplicationDelegate* delegate_ = nullptr;
    std::unique_ptr<MenuGtk> menu_;
    std::unique_ptr<MenuPresenter> presenter_;
    std::unique_ptr<DisplayServicesX11> displayServices_;
    SystemdServiceManager serviceManager_;
    std::shared_ptr<EglDisplay> egl_;
    std::future<std::shared_ptr<EglDisplay>> eglOpening_;  // until the first pixel format takes it
    bool showsAlpha_ = false;

    bool terminated_ = false;
    bool active_ = false;
    bool hidden_ = false;
    guint resignSource_ = 0;
    std::vector<guint> signalSources_;  // SIGTERM, SIGINT, SIGHUP
    std::vector<WindowGtk*> windows_;
    WindowGtk* main_ = nullptr;          // the last ordinary window that became key
    WindowGtk* notifiedMain_ = nullptr;  // main_ while active: what delegates were told
    mutable std::map<std::uint32_t, FrameInsets> insets_;  // by frame kind

    struct Perform;
    std::map<PerformToken, guint> performs_;  // token -> GLib source
    PerformToken lastToken_ = 0;
};

}  // namespace ov::platform::gtk
