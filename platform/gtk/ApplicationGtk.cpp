/*
 * Starts and runs the GTK application on X11 and relays its events to an ApplicationDelegate.
 * create opens GTK on the X11 backend only. It also opens two extra X connections: a probe
 * connection for frame extents, the colour profile and the refresh rate, and a pointer connection
 * for mouseLocation. It starts opening the EGL display on another thread, and createPixelFormat
 * later collects the result. Work reaches the main loop three ways: one-shot idle sources,
 * coalescing eventfd wakes, and cancellable timeouts tracked by token in performs_. Windows
 * register themselves, and their focus changes drive the active, hidden and main-window state,
 * each change announced once to the delegates. Quit from the menu or a termination signal goes
 * through terminate, and a lost X connection still saves the defaults and restores the displays.
 */
#include "platform/gtk/ApplicationGtk.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>

#include "foundation/Log.h"
#include "platform/gtk/ColorProfile.h"
#include "platform/gtk/DisplayLinkThread.h"
#include "platform/gtk/DisplayServicesX11.h"
#include "platform/gtk/GtkPlatform.h"
#include "platform/gtk/OpenGLEgl.h"
#include "platform/gtk/ListParameterView.h"
#include "platform/gtk/ParameterViewGtk.h"
#include "platform/gtk/ViewGtk.h"
#include "platform/gtk/WindowGtk.h"

#include "platform/gtk/X11.h"

namespace ov::platform::gtk {

namespace {

// GLib orders a source's creation before its dispatch with locks of its own
// that ThreadSanitizer cannot see (the library is not instrumented): name
// that ordering for it. Nothing in other builds.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_release(void* address);
extern "C" void __tsan_acquire(void* address);
// The posting thread calls handOver before the idle source exists. The main thread calls takeOver
// in both the callback and the destroy notify, so each pair names the same heap address as a
// release and then an acquire.
void handOver(void* data) { __tsan_release(data); }
void takeOver(void* data) { __tsan_acquire(data); }
#else
// Empty versions so the calls can stay in place in every build.
void handOver(void*) {}
void takeOver(void*) {}
#endif

}  // namespace

namespace {

// When the window manager does not answer a frame-extents request.
constexpr FrameInsets kDefaultTitledInsets{0, 0, 24, 0};
// How long insetsForStyle waits for the window manager's answer. The result is cached per frame
// kind, so this wait happens at most once per kind while a window manager runs.
constexpr int kFrameProbeMilliseconds = 500;

// The application whose preferences a lost X connection saves.
std::atomic<ApplicationGtk*> connectionLossOwner{nullptr};

// Keeps only the four bits that shape the window manager's decoration, so style masks that differ
// in any other bit share one insets_ entry.
std::uint32_t frameKind(std::uint32_t styleMask) {
    return styleMask & (kTitledWindowMask | kClosableWindowMask | kMiniaturizableWindowMask | kResizableWindowMask);
}

}  // namespace

// Owned by its timeout source and deleted by the source's destroy notify. It carries the
// application and the token so the callback can remove its own performs_ entry.
struct ApplicationGtk::Perform {
    ApplicationGtk* app;
    PerformToken token;
    std::function<void()> work;
};

// The backend-neutral factory. It yields null with *error set when create fails.
std::unique_ptr<Application> createApplication(const std::string& name, const std::string& mainMenuFile,
                                               foundation::UserDefaults& defaults, std::string* error) {
    return ApplicationGtk::create(name, mainMenuFile, defaults, error);
}

// Stores only the name and the defaults; create fills in everything else.
ApplicationGtk::ApplicationGtk(const std::string& name, foundation::UserDefaults& defaults)
    : name_(name), defaults_(defaults) {}

std::unique_ptr<ApplicationGtk> ApplicationGtk::create(const std::string& name, const std::string& mainMenuFile,
                                                       foundation::UserDefaults& defaults, std::string* error) {
    // error may be null, in which case the reason is dropped.
    auto fail = [&](std::string why) -> std::unique_ptr<ApplicationGtk> {
        if (error) *error = std::move(why);
        return nullptr;
    };
    // Before anything opens a connection: EGL, the display link and gamma use theirs from other threads.
    x11::initializeThreads();
    // Wayland lets no client place its windows or choose their level; XWayland does.
    gdk_set_allowed_backends("x11");
    // An empty name leaves GLib's default program name in place.
    if (!name.empty()) {
        g_set_prgname(name.c_str());
        g_set_application_name(name.c_str());
    }
    // gtk_init_check returns false instead of exiting when the display cannot be opened, and the
    // message then names the DISPLAY value that failed.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* variable = g_getenv("DISPLAY");
        return fail(std::string("cannot open the X display ") + (variable ? variable : "(DISPLAY is not set)"));
    }
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return fail("GDK did not open an X11 display");
    x11::installErrorHandler();

    // new rather than make_unique, because the constructor is private.
    std::unique_ptr<ApplicationGtk> app(new ApplicationGtk(name, defaults));
    app->display_ = display;
    const char* displayName = gdk_display_get_name(display);
    // EGL loads and starts the GL driver on a connection of its own (tens of
    // milliseconds for a software rasterizer): let it do so while GTK starts.
    app->eglOpening_ = std::async(std::launch::async, [name = std::string(displayName)] { return EglDisplay::open(name); });
    // Meanwhile GTK reads its settings and parses its theme, which the first widget would wait for.
    gtk_settings_get_default();
    // Failing to open the probe connection aborts start-up. The pointer connection below is not
    // checked, because mouseLocation tests it and its handle for null.
    app->probeConnection_ = std::make_unique<x11::Connection>(displayName);
    if (!*app->probeConnection_) return fail(std::string("cannot open a second connection to ") + displayName);

    app->pointerConnection_ = std::make_unique<x11::Connection>(displayName);
    // Needs display_. It fills scale_ before insetsForStyle divides by it.
    app->updateScreenSpace();

    ApplicationGtk* self = app.get();
    // presenter_ stays null until after the menu has loaded, and the callback checks for that.
    app->menu_ = std::make_unique<MenuGtk>([self] {
        if (self->presenter_) self->presenter_->rebuild();
    });
    std::string menuError;
    // A menu that fails to load is only logged; the application starts with whatever the menu
    // holds.
    if (!MenuGtk::load(*app->menu_, mainMenuFile, menuError)) {
        foundation::log("main menu not loaded from " + mainMenuFile + ": " + menuError);
    }
    app->presenter_ = std::make_unique<MenuPresenter>(*app->menu_,
                                                      [self](const std::string& action) { self->chooseMenuAction(action); });
    app->presenter_->rebuild();
    app->displayServices_ = std::make_unique<DisplayServicesX11>(displayName);
    // User-interface files may place the list-style parameter view by name.
    g_type_ensure(OV_TYPE_PARAMETER_VIEW);
    // Disconnected in the destructor by matching this data pointer.
    g_signal_connect(gdk_display_get_default_screen(display), "monitors-changed", G_CALLBACK(onMonitorsChanged),
                     self);
    // A service manager's stop, Ctrl+C and a closed terminal quit as the
    // menu's Quit does: the last frame, preferences saved, displays restored.
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        app->signalSources_.push_back(g_unix_signal_add(signal, onTerminationSignal, self));
    // Set only once setup has succeeded; the destructor clears it if it still points here.
    connectionLossOwner = self;
    x11::installConnectionLossHandler(onConnectionLoss);
    return app;
}

// Returns CONTINUE so that a second signal still reaches terminate, which ignores every call after
// the first.
gboolean ApplicationGtk::onTerminationSignal(gpointer self) {
    static_cast<ApplicationGtk*>(self)->terminate();
    return G_SOURCE_CONTINUE;
}

// Nothing can be drawn any more; keep what can be kept.
void ApplicationGtk::onConnectionLoss() {
    // The owner is null when no application exists or it has been destroyed; the displays are
    // restored either way.
    if (ApplicationGtk* app = connectionLossOwner) app->defaults_.synchronize();
    DisplayServicesX11::restoreDisplaysNow();
}

// Removing each source also runs its destroy notify, so pending Perform records and posted work
// are freed unrun. resignSource_ must go because its callback dereferences this.
ApplicationGtk::~ApplicationGtk() {
    if (display_) {
        g_signal_handlers_disconnect_by_data(gdk_display_get_default_screen(display_), this);
    }
    for (auto& [token, source] : performs_) g_source_remove(source);
    for (guint source : signalSources_) g_source_remove(source);
    if (connectionLossOwner == this) connectionLossOwner = nullptr;
    if (resignSource_) g_source_remove(resignSource_);
    // Windows belong to their callers and should be gone; forget any that are not.
    windows_.clear();
    presenter_.reset();
}

int ApplicationGtk::run() {
    // A terminate that came before run leaves nothing that would quit the loop, so the loop is not
    // entered. The result is always 0.
    if (terminated_) return 0;
    gtk_main();
    return 0;
}

// Only the first call acts. The delegate hears applicationWillTerminate before the defaults are
// synchronized, so whatever it stores there is saved. Quitting only happens inside a running loop;
// otherwise run sees terminated_.
void ApplicationGtk::terminate() {
    if (terminated_) return;
    terminated_ = true;
    // Start-up may end before a pixel format took the display: join its thread.
    if (eglOpening_.valid()) eglOpening_.wait();
    if (delegate_) delegate_->applicationWillTerminate();
    defaults_.synchronize();
    if (gtk_main_level() > 0) gtk_main_quit();
}

void ApplicationGtk::postToMainThread(std::function<void()> work) {
    using Work = std::function<void()>;
    // The heap copy belongs to the idle source. The callback runs it once and returns REMOVE, then
    // the destroy notify deletes it. If the source is removed first, the work is deleted without
    // running.
    auto* posted = new Work(std::move(work));
    handOver(posted);
    // An idle source, not g_main_context_invoke: that would run at once when
    // called on the main thread, and the work must run later.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            takeOver(data);
            (*static_cast<Work*>(data))();
            return G_SOURCE_REMOVE;
        },
        posted,
        [](gpointer data) {
            takeOver(data);
            delete static_cast<Work*>(data);
        });
}

namespace {

// An eventfd the main loop watches: raise() is one atomic exchange and, when
// nothing is pending yet, one write; no allocation, no GLib lock.
class WakeGtk : public MainThreadWake {
public:
    // If eventfd fails, fd_ stays -1 and no source is added, so raise clears pending_ again and
    // the work never runs.
    explicit WakeGtk(std::function<void()> work) : work_(std::move(work)) {
        fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd_ >= 0) source_ = g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd_, G_IO_IN, onReadable, this, nullptr);
    }
    ~WakeGtk() override {
        // The source is removed before the descriptor it watches is closed.
        if (source_) g_source_remove(source_);
        if (fd_ >= 0) ::close(fd_);
    }
    // Raises coalesce. While pending_ is true, the earlier write will already wake the loop, so
    // ten raises before the loop runs yield one call to work_. A failed write clears pending_ so
    // that a later raise tries again.
    void raise() override {
        if (pending_.exchange(true, std::memory_order_acq_rel)) return;
        std::uint64_t one = 1;
        if (fd_ < 0 || ::write(fd_, &one, sizeof one) != sizeof one) pending_.store(false, std::memory_order_release);
    }

private:
    // Reading the 8-byte counter resets it to zero, so the descriptor stops being readable until
    // the next write.
    static gboolean onReadable(gint fd, GIOCondition, gpointer data) {
        auto* self = static_cast<WakeGtk*>(data);
        std::uint64_t count = 0;
        (void)!::read(fd, &count, sizeof count);
        // Cleared first: a raise during the work runs it once more.
        self->pending_.exchange(false, std::memory_order_acq_rel);
        self->work_();
        return G_SOURCE_CONTINUE;
    }

    std::function<void()> work_;
    // True from the first raise until onReadable clears it, just before the work runs.
    std::atomic<bool> pending_{false};
    int fd_ = -1;
    guint source_ = 0;
};

}  // namespace

std::unique_ptr<MainThreadWake> ApplicationGtk::createMainThreadWake(std::function<void()> work) {
    return std::make_unique<WakeGtk>(std::move(work));
}

Application::PerformToken ApplicationGtk::performAfterDelay(double seconds, std::function<void()> work) {
    // lastToken_ starts at 0, so tokens start at 1 and never repeat within one application.
    PerformToken token = ++lastToken_;
    // For example, 0.25 s gives 250 ms. Negative values clamp to 0, 1e10 s clamps to UINT_MAX ms,
    // and NaN or infinity both become 0, which fires on the next timeout dispatch.
    double milliseconds = std::isfinite(seconds) ? std::clamp(seconds * 1000, 0.0, double(UINT_MAX)) : 0;
    guint source = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::lround(milliseconds)),
        [](gpointer data) -> gboolean {
            auto* perform = static_cast<Perform*>(data);
            // Finished before running, so cancelling from inside the work is a no-op.
            perform->app->performs_.erase(perform->token);
            perform->work();
            return G_SOURCE_REMOVE;
        },
        new Perform{this, token, std::move(work)}, [](gpointer data) { delete static_cast<Perform*>(data); });
    // Recorded so that cancelPerform and the destructor can find the source by token.
    performs_[token] = source;
    return token;
}

// Tokens that are unknown or already run are ignored, since the callback erases its entry before
// the work starts. Removal runs the destroy notify, deleting the work unrun.
void ApplicationGtk::cancelPerform(PerformToken token) {
    auto found = performs_.find(token);
    if (found == performs_.end()) return;
    g_source_remove(found->second);
    performs_.erase(found);
}

bool ApplicationGtk::openURL(const std::string& url) {
    GError* error = nullptr;
    // The launch context is null, so the default handler is chosen for the URI's scheme; on
    // failure the GError's message is logged and freed.
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return true;
    foundation::log("cannot open " + url + ": " + (error ? error->message : "no handler"));
    if (error) g_error_free(error);
    return false;
}

void ApplicationGtk::showAboutPanel(const std::string& name, const std::string& version) {
    // The dialog is made transient for the current main_ window when there is one.
    GtkWindow* parent = main_ ? main_->gtkWindow() : nullptr;
    // An empty version passes null rather than an empty string.
    gtk_show_about_dialog(parent, "program-name", name.c_str(), "version", version.empty() ? nullptr : version.c_str(),
                          "logo-icon-name", "application-x-executable", nullptr);
}

std::vector<Screen> ApplicationGtk::screens() const { return screensOf(display_); }

std::optional<Screen> ApplicationGtk::mainScreen() const {
    // The first registered window that is key and reports a screen decides the result. Otherwise
    // the first entry of screens() is returned, or nothing when there are no screens.
    for (WindowGtk* window : windows_) {
        if (window->isKeyWindow()) {
            if (auto screen = window->screen()) return screen;
        }
    }
    auto all = screens();
    if (all.empty()) return std::nullopt;
    return all.front();
}

std::unique_ptr<Window> ApplicationGtk::createWindow(const foundation::Rect& contentRect, std::uint32_t styleMask,
                                                     bool panel) {
    return std::make_unique<WindowGtk>(*this, contentRect, styleMask, panel);
}

std::unique_ptr<View> ApplicationGtk::createView() { return std::make_unique<ViewGtk>(); }

std::unique_ptr<ParameterView> ApplicationGtk::createParameterView(ParameterSource& source,
                                                                   ParameterViewDelegate& delegate) {
    return std::make_unique<ParameterViewGtk>(source, delegate);
}

WindowGtk* ApplicationGtk::firstOrdinaryWindow() const {
    for (WindowGtk* window : windows_)
        if (!window->isPanel()) return window;
    return nullptr;
}

// The coordinates are y-up, so the bottom inset moves the origin. For example, frame
// (100,100,800,600) with the default titled insets {0,0,24,0} gives content (100,100,800,576). The
// sizes never go below zero.
foundation::Rect ApplicationGtk::contentRectForFrameRect(const foundation::Rect& frame, std::uint32_t styleMask) const {
    FrameInsets insets = insetsForStyle(styleMask);
    return {{frame.origin.x + insets.left, frame.origin.y + insets.bottom},
            {std::max(0.0, frame.size.width - insets.left - insets.right),
             std::max(0.0, frame.size.height - insets.top - insets.bottom)}};
}

// Asks X on every call; the answer is not cached.
bool ApplicationGtk::hasWindowManager() const { return x11::windowManagerRunning(probeConnection_->get()); }

bool ApplicationGtk::hasCompositingManager() const { return gdk_screen_is_composited(gdk_display_get_default_screen(display_)); }

FrameInsets ApplicationGtk::insetsForStyle(std::uint32_t styleMask) const {
    std::uint32_t kind = frameKind(styleMask);
    // A kind measured once is served from insets_ from then on.
    if (auto found = insets_.find(kind); found != insets_.end()) return found->second;
    // No window manager, no frame; one may start later, so this is not kept.
    if (!hasWindowManager()) return {};
    bool titled = kind & kTitledWindowMask;
    bool resizable = kind & kResizableWindowMask;
    // Every probe allows moving; the other functions follow the style bits.
    unsigned long functions = x11::kFunctionMove;
    if (resizable) functions |= x11::kFunctionResize | x11::kFunctionMaximize;
    if (kind & kMiniaturizableWindowMask) functions |= x11::kFunctionMinimize;
    if (kind & kClosableWindowMask) functions |= x11::kFunctionClose;
    auto extents = x11::requestFrameExtents(probeConnection_->get(), titled, functions, resizable,
                                            kFrameProbeMilliseconds);
    FrameInsets insets;
    if (extents) {
        // The extents arrive in device pixels. At scale 2, a 48-pixel title bar becomes 24.
        int scale = scale_;
        insets = {double(extents->left) / scale, double(extents->right) / scale, double(extents->top) / scale,
                  double(extents->bottom) / scale};
    } else {
        foundation::log("the window manager did not tell its frame size; assuming a title bar");
        // The fallback is cached like a measured answer, so a window manager that answers later is
        // not asked again for this kind.
        insets = titled ? kDefaultTitledInsets : FrameInsets{};
    }
    insets_[kind] = insets;
    return insets;
}

std::unique_ptr<OpenGLPixelFormat> ApplicationGtk::createPixelFormat(std::span<const std::uint32_t> attributes) {
    auto request = parsePixelFormatAttributes(attributes);
    if (!request) return nullptr;
    // The first call blocks until the EGL thread finishes, then moves its result into egl_. After
    // get the future is invalid, so if opening yielded null, every later call also returns null.
    if (!egl_ && eglOpening_.valid()) egl_ = eglOpening_.get();
    if (!egl_) return nullptr;
    return PixelFormatEgl::choose(egl_, *request);
}

std::unique_ptr<OpenGLContext> ApplicationGtk::createContext(const OpenGLPixelFormat& format) {
    // Only formats made by createPixelFormat are accepted; any other kind yields null.
    auto* egl = dynamic_cast<const PixelFormatEgl*>(&format);
    if (!egl) return nullptr;
    return ContextEgl::create(*egl);
}

std::unique_ptr<DisplayLink> ApplicationGtk::createDisplayLinkForMainDisplay() {
    return std::make_unique<DisplayLinkThread>(x11::primaryRefreshRate(probeConnection_->get()));
}

DisplayServices& ApplicationGtk::displayServices() { return *displayServices_; }

std::optional<ColorProfile> ApplicationGtk::systemColorProfile() {
    // A root window without the property yields nullopt silently; a property that is present but
    // unparseable is logged.
    auto bytes = x11::readBytes(probeConnection_->get(), probeConnection_->root(), "_ICC_PROFILE");
    if (!bytes) return std::nullopt;
    auto profile = colorProfileFromICC(*bytes);
    if (!profile) foundation::log("the root window's _ICC_PROFILE is not a readable ICC profile");
    return profile;
}

GtkWidget* ApplicationGtk::createColorChooser(GtkWindow* parent, const std::string& title) const {
    GtkWidget* chooser = gtk_color_chooser_dialog_new(title.c_str(), parent);
    // The flag is read when the chooser is created; changing it later does not affect choosers
    // that already exist.
    gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(chooser), showsAlpha_);
    return chooser;
}

void ApplicationGtk::chooseMenuAction(const std::string& action) {
    // Quit and hide are handled here and never forwarded, even when a delegate is set.
    if (action == "app.quit") {
        terminate();
    } else if (action == "app.hide") {
        hide();
    } else if (delegate_) {
        delegate_->applicationDidChooseMenuAction(action);
    }
}

void ApplicationGtk::hide() {
    if (hidden_) return;
    if (delegate_) delegate_->applicationWillHide();
    for (WindowGtk* window : windows_) {
        // Only windows visible now are hidden this way, so unhide restores exactly those.
        if (window->isVisible()) window->hideForApplication();
    }
    hidden_ = true;
    if (delegate_) delegate_->applicationDidHide();
}

void ApplicationGtk::unhide() {
    if (!hidden_) return;
    if (delegate_) delegate_->applicationWillUnhide();
    // Cleared before the windows reappear, so isHidden is already false while they are restored.
    hidden_ = false;
    for (WindowGtk* window : windows_) {
        if (window->hiddenForApplication()) window->unhideForApplication();
    }
    if (delegate_) delegate_->applicationDidUnhide();
}

void ApplicationGtk::registerWindow(WindowGtk* window) {
    windows_.push_back(window);
    // presenter_ exists from create onwards, so every registered window gets the menu.
    presenter_->attach(window->gtkWindow());
}

void ApplicationGtk::unregisterWindow(WindowGtk* window) {
    std::erase(windows_, window);
    presenter_->detach(window->gtkWindow());
    // The pointers are cleared without a resign notification, so no dangling pointer survives the
    // window.
    if (main_ == window) main_ = nullptr;
    if (notifiedMain_ == window) notifiedMain_ = nullptr;
}

void ApplicationGtk::windowKeyChanged(WindowGtk* window, bool key) {
    if (!key) {
        // The window's own delegate hears about the loss at once. The application's resign is
        // deferred to a low-priority idle, which a window that becomes key before it runs cancels.
        if (window->delegate()) window->delegate()->windowDidResignKey(*window);
        // Focus moving between our own windows leaves none focused for a moment:
        // decide once the events queued now have been handled.
        if (!resignSource_) {
            // At most one check is pending at a time.
            resignSource_ = g_idle_add_full(
                G_PRIORITY_LOW,
                [](gpointer data) -> gboolean {
                    auto* self = static_cast<ApplicationGtk*>(data);
                    // Zeroed before the check so that a later loss can schedule another. The
                    // source removes itself by returning REMOVE, so its id must not be removed
                    // again.
                    self->resignSource_ = 0;
                    self->resignIfNoWindowIsKey();
                    return G_SOURCE_REMOVE;
                },
                this, nullptr);
        }
        return;
    }
    // Another window of ours took focus, so the application never stops being active.
    if (resignSource_) {
        g_source_remove(resignSource_);
        resignSource_ = 0;
    }
    if (!active_) {
        if (delegate_) delegate_->applicationWillBecomeActive();
        active_ = true;
        if (delegate_) delegate_->applicationDidBecomeActive();
    }
    // Any window becoming key undoes an application-wide hide.
    if (hidden_) unhide();
    if (window->delegate()) window->delegate()->windowDidBecomeKey(*window);
    // Panels become key without becoming main.
    if (!window->isPanel()) main_ = window;
    updateMain();
}

void ApplicationGtk::resignIfNoWindowIsKey() {
    for (WindowGtk* window : windows_) {
        if (window->isKeyWindow()) return;
    }
    // main_ is kept. updateMain then sees no effective main and tells it to resign, and
    // reactivation with the same main_ tells it to become main again.
    if (!active_) return;
    if (delegate_) delegate_->applicationWillResignActive();
    active_ = false;
    updateMain();
    if (delegate_) delegate_->applicationDidResignActive();
}

void ApplicationGtk::windowDeiconified(WindowGtk* window) {
    // Only a window hidden by hide() unhides the whole application; deiconifying any other window
    // leaves it hidden.
    if (hidden_ && window->hiddenForApplication()) unhide();
}

void ApplicationGtk::updateMain() {
    // The main window counts only while the application is active.
    WindowGtk* effective = active_ ? main_ : nullptr;
    // For example, if A was notified and B becomes key, A gets resign and then B gets become. A
    // repeated call with no change notifies no one.
    if (effective == notifiedMain_) return;
    WindowGtk* previous = notifiedMain_;
    notifiedMain_ = effective;
    if (previous && previous->delegate()) previous->delegate()->windowDidResignMain(*previous);
    if (effective && effective->delegate()) effective->delegate()->windowDidBecomeMain(*effective);
}

void ApplicationGtk::updateScreenSpace() {
    // Read on other threads through screenSpace and mouseLocation, hence the atomics.
    primaryBottom_ = screenSpaceOf(display_).primaryBottom;
    if (GdkMonitor* monitor = gdk_display_get_monitor(display_, 0)) {
        // Only the first monitor's scale factor is used, and never less than 1.
        scale_ = std::max(1, gdk_monitor_get_scale_factor(monitor));
    }
}

void ApplicationGtk::onMonitorsChanged(GdkScreen*, ApplicationGtk* self) {
    self->updateScreenSpace();
    // Runner coordinates hang on the primary monitor: every frame may have changed.
    for (WindowGtk* window : self->windows_) window->screenSpaceChanged();
    if (self->delegate_) self->delegate_->applicationDidChangeScreenParameters();
}

foundation::Point ApplicationGtk::mouseLocation() const {
    constexpr std::int64_t kFreshNanoseconds = 4'000'000;
    // Any thread may call this. A caller that finds another thread mid-query gets the last packed
    // value instead of waiting for that round trip.
    std::unique_lock lock(pointerMutex_, std::try_to_lock);
    if (!lock) {
        // x is in the low 32 bits and y in the high 32 bits. Before any query succeeds the word is
        // zero, which unpacks to (0,0).
        std::uint64_t packed = lastPointer_.load(std::memory_order_acquire);
        float x = 0, y = 0;
        auto low = static_cast<std::uint32_t>(packed), high = static_cast<std::uint32_t>(packed >> 32);
        std::memcpy(&x, &low, sizeof x);
        std::memcpy(&y, &high, sizeof y);
        return {x, y};
    }
    std::int64_t now = DisplayLinkThread::monotonicNanoseconds();
    // pointerQueried_ of 0 means never. A call within 4 ms of the last query returns pointer_
    // without asking X.
    if (pointerQueried_ != 0 && now - pointerQueried_ < kFreshNanoseconds) return pointer_;
    Display* display = pointerConnection_ ? pointerConnection_->get() : nullptr;
    if (!display) return pointer_;
    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    if (XQueryPointer(display, pointerConnection_->root(), &root, &child, &rootX, &rootY, &x, &y, &mask)) {
        double scale = scale_.load(std::memory_order_relaxed);
        // X's y-down root coordinates become y-up. For example, scale 2, primaryBottom 1080, root
        // (400,200) gives (200,980).
        pointer_ = {rootX / scale, primaryBottom_.load(std::memory_order_relaxed) - rootY / scale};
        auto x = static_cast<float>(pointer_.x), y = static_cast<float>(pointer_.y);
        std::uint32_t low = 0, high = 0;
        std::memcpy(&low, &x, sizeof x);
        std::memcpy(&high, &y, sizeof y);
        lastPointer_.store(static_cast<std::uint64_t>(high) << 32 | low, std::memory_order_release);
    }
    // Stamped even when XQueryPointer returns false, so a failing query is not retried for the
    // next 4 ms, and pointer_ keeps its earlier value.
    pointerQueried_ = now;
    return pointer_;
}

}  // namespace ov::platform::gtk
