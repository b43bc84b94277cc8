#include "platform/gtk/DisplayServicesX11.h"
#include "platform/gtk/ScreenSaver.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "foundation/Log.h"

#include "platform/gtk/X11.h"

#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/Xproto.h>
#include <X11/extensions/randr.h>

namespace ov::platform::gtk {

namespace {

struct LevelRow {
    DisplayServices::LevelKey key;
    std::int32_t level;
};
constexpr LevelRow kLevels[] = {
    {DisplayServices::LevelKey::Desktop, kDesktopWindowLevel},
    {DisplayServices::LevelKey::Normal, kNormalWindowLevel},
    {DisplayServices::LevelKey::Floating, kFloatingWindowLevel},
    {DisplayServices::LevelKey::ScreenSaver, kScreenSaverWindowLevel},
};

struct Ramp {
    RRCrtc crtc = 0;
    std::vector<unsigned short> red, green, blue;
};

// A fresh Xvfb reads its ramps back as all zeros; putting those back would
// leave the screen black, so they count as "identity".
void replaceBlankWithIdentity(Ramp& ramp) {
    auto blank = [](const std::vector<unsigned short>& v) {
        return std::all_of(v.begin(), v.end(), [](unsigned short x) { return x == 0; });
    };
    if (!(blank(ramp.red) && blank(ramp.green) && blank(ramp.blue))) return;
    std::size_t n = ramp.red.size();
    for (std::size_t i = 0; i < n; ++i) {
        auto value = static_cast<unsigned short>(n > 1 ? i * 65535 / (n - 1) : 65535);
        ramp.red[i] = ramp.green[i] = ramp.blue[i] = value;
    }
}

// What a fatal signal or exit() needs to put the displays back, prepared in
// advance: its own connection (never used by another thread, so its lock is
// free) and ramps ready to send, so the handler allocates nothing.
struct Emergency {
    x11::Connection* connection = nullptr;
    std::vector<std::pair<RRCrtc, XRRCrtcGamma*>> ramps;
    std::atomic<bool> armed{false};
};
// Never destroyed: exit handlers run after static destructors would have.
Emergency& emergency = *new Emergency;
std::once_flag emergencyInstalled;
struct sigaction previousActions[NSIG];

void emergencyRestore() {
    if (!emergency.armed.exchange(false)) return;
    Display* display = emergency.connection->get();
    for (auto& [crtc, gamma] : emergency.ramps) XRRSetCrtcGamma(display, crtc, gamma);
    XFlush(display);
}

void onFatalSignal(int signal, siginfo_t* info, void* context) {
    emergencyRestore();
    const struct sigaction& previous = previousActions[signal];
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) {
            previous.sa_sigaction(signal, info, context);
            return;
        }
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    // The default action: die of the same signal.
    ::sigaction(signal, &previous, nullptr);
    ::raise(signal);
}

void installEmergency() {
    std::call_once(emergencyInstalled, [] {
        std::atexit(emergencyRestore);
        for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGABRT, SIGFPE, SIGSEGV, SIGBUS, SIGTERM}) {
            struct sigaction previous {};
            ::sigaction(signal, nullptr, &previous);
            if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
            previousActions[signal] = previous;
            struct sigaction action {};
            action.sa_sigaction = onFatalSignal;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&action.sa_mask);
            ::sigaction(signal, &action, nullptr);
        }
    });
}

// What no handler inside the process can cover (SIGKILL, the OOM killer): a
// child process holding the restore as ready-made RandR requests, written
// to an X connection of its own the moment the parent's end of a pipe
// closes without a word first. Started with each reservation, dismissed
// ("Q") when it ends; this process never writes to the guardian's
// connection, so the requests never interleave with ours.
struct Guardian {
    x11::Connection* connection = nullptr;  // kept for the life of the process
    int randrOpcode = 0;
    pid_t pid = 0;
    int pipe = -1;  // the write end
};
Guardian& guardian = *new Guardian;

// SetCrtcGamma requests in the connection's (the host's) byte order.
std::vector<std::uint8_t> setGammaRequests(int opcode, const std::vector<Ramp>& saved) {
    std::vector<std::uint8_t> out;
    auto put16 = [&](std::uint16_t v) { out.insert(out.end(), reinterpret_cast<std::uint8_t*>(&v), reinterpret_cast<std::uint8_t*>(&v) + 2); };
    auto put32 = [&](std::uint32_t v) { out.insert(out.end(), reinterpret_cast<std::uint8_t*>(&v), reinterpret_cast<std::uint8_t*>(&v) + 4); };
    for (const Ramp& ramp : saved) {
        std::size_t size = ramp.red.size(), bytes = 12 + 6 * size, units = (bytes + 3) / 4;
        if (units > 0xFFFF) continue;  // past a plain request's length; no display has such ramps
        out.push_back(static_cast<std::uint8_t>(opcode));
        out.push_back(X_RRSetCrtcGamma);
        put16(static_cast<std::uint16_t>(units));
        put32(static_cast<std::uint32_t>(ramp.crtc));
        put16(static_cast<std::uint16_t>(size));
        put16(0);
        for (const auto* channel : {&ramp.red, &ramp.green, &ramp.blue})
            for (unsigned short v : *channel) put16(v);
        out.resize(out.size() + (units * 4 - bytes), 0);
    }
    return out;
}

void dismissGuardian() {
    if (guardian.pipe < 0) return;
    const char quit = 'Q';
    [[maybe_unused]] auto written = ::write(guardian.pipe, &quit, 1);
    ::close(guardian.pipe);
    guardian.pipe = -1;
    // It leaves as soon as it reads the byte.
    ::waitpid(guardian.pid, nullptr, 0);
    guardian.pid = 0;
}

[[noreturn]] void guard(int in, int x, const std::vector<std::uint8_t>& requests) {
    // Only async-signal-safe calls from here on: the parent has other
    // threads, whose locks may have been held at the fork.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) ::sigaction(signal, &ignore, nullptr);
    // Keep the pipe and the guardian's connection as 0 and 1 and close the
    // rest, so the parent's windows and files go when the parent does.
    if (::dup2(in, 0) < 0 || ::dup2(x, 1) < 0) ::_exit(1);
    ::close_range(2, ~0u, 0);
    // xcb made the connection non-blocking; a full socket must not cut the
    // restore short.
    int flags = ::fcntl(1, F_GETFL);
    if (flags >= 0) ::fcntl(1, F_SETFL, flags & ~O_NONBLOCK);
    char byte;
    for (;;) {
        ssize_t n = ::read(0, &byte, 1);
        if (n == 1 && byte == 'Q') ::_exit(0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    const std::uint8_t* p = requests.data();
    std::size_t left = requests.size();
    while (left > 0) {
        ssize_t n = ::write(1, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Then a round trip before leaving: a server that finds the connection
    // closed while it still holds unread requests may drop them.
    const std::uint8_t getInputFocus[4] = {X_GetInputFocus, 0, 1, 0};
    if (left == 0 && ::write(1, getInputFocus, sizeof getInputFocus) == sizeof getInputFocus) {
        std::uint8_t packet[32];
        std::size_t have = 0;
        for (;;) {
            ssize_t n = ::read(1, packet + have, sizeof packet - have);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            have += static_cast<std::size_t>(n);
            if (have < sizeof packet) continue;
            if (packet[0] == X_Reply) break;  // errors and events are 32 bytes too
            have = 0;
        }
    }
    ::_exit(0);
}

void startGuardian(const std::string& displayName, const std::vector<Ramp>& saved) {
    dismissGuardian();
    if (!guardian.connection) {
        guardian.connection = new x11::Connection(displayName.empty() ? nullptr : displayName.c_str());
        int event = 0, error = 0;
        if (*guardian.connection &&
            !XQueryExtension(guardian.connection->get(), "RANDR", &guardian.randrOpcode, &event, &error))
            guardian.randrOpcode = 0;
    }
    if (!*guardian.connection || !guardian.randrOpcode) return;
    std::vector<std::uint8_t> requests = setGammaRequests(guardian.randrOpcode, saved);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_t pid = ::fork();
    if (pid == 0) guard(fds[0], ConnectionNumber(guardian.connection->get()), requests);
    ::close(fds[0]);
    if (pid < 0) {
        ::close(fds[1]);
        foundation::log("no guardian for the display fade: fork failed");
        return;
    }
    guardian.pid = pid;
    guardian.pipe = fds[1];
}

// Main or worker thread, with the services' mutex held: arming happens only
// between reservations, so the handler never sees half-built ramps.
void armEmergency(const std::string& displayName, const std::vector<Ramp>& saved) {
    emergency.armed = false;
    // Kept for the life of the process, like the ramps.
    if (!emergency.connection) {
        emergency.connection = new x11::Connection(displayName.empty() ? nullptr : displayName.c_str());
        // Xlib allocates a connection's RandR bookkeeping on its first RandR
        // call; make that call here, so the handler's is not the first.
        int event = 0, error = 0;
        if (*emergency.connection) XRRQueryExtension(emergency.connection->get(), &event, &error);
    }
    if (!*emergency.connection) return;
    for (auto& [crtc, gamma] : emergency.ramps) XRRFreeGamma(gamma);
    emergency.ramps.clear();
    for (const Ramp& ramp : saved) {
        XRRCrtcGamma* gamma = XRRAllocGamma(static_cast<int>(ramp.red.size()));
        std::copy(ramp.red.begin(), ramp.red.end(), gamma->red);
        std::copy(ramp.green.begin(), ramp.green.end(), gamma->green);
        std::copy(ramp.blue.begin(), ramp.blue.end(), gamma->blue);
        emergency.ramps.emplace_back(ramp.crtc, gamma);
    }
    installEmergency();
    emergency.armed = true;
    startGuardian(displayName, saved);
}

}  // namespace

void DisplayServicesX11::restoreDisplaysNow() { emergencyRestore(); }

Stacking stackingForLevel(std::int32_t level) {
    if (level < kNormalWindowLevel) return Stacking::KeepBelow;
    if (level < kFloatingWindowLevel) return Stacking::Plain;
    if (level < kShieldingWindowLevel) return Stacking::KeepAbove;
    return Stacking::KeepAboveFullScreen;
}

struct DisplayServicesX11::Native {
    explicit Native(const char* name) : name(name ? name : ""), connection(name) {}
    std::string name;
    x11::Connection connection;
    bool hasFixes = false;
    std::vector<RRCrtc> crtcs;  // those with gamma ramps
    std::vector<Ramp> saved;    // while a reservation is held
};

DisplayServicesX11::DisplayServicesX11(const char* displayName) : native_(std::make_unique<Native>(displayName)) {
    Display* display = native_->connection.get();
    if (!display) return;
    int event = 0, error = 0, major = 0, minor = 0;
    if (XFixesQueryExtension(display, &event, &error)) {
        XFixesQueryVersion(display, &major, &minor);  // required before any other request
        native_->hasFixes = major >= 4;
    }
    if (XRRQueryExtension(display, &event, &error) && XRRQueryVersion(display, &major, &minor) &&
        (major > 1 || minor >= 2)) {
        if (XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, native_->connection.root())) {
            for (int i = 0; i < resources->ncrtc; ++i) {
                if (XRRGetCrtcGammaSize(display, resources->crtcs[i]) > 1) native_->crtcs.push_back(resources->crtcs[i]);
            }
            XRRFreeScreenResources(resources);
        }
    }
}

DisplayServicesX11::~DisplayServicesX11() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        if (active_) endReservation();
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
}

std::int32_t DisplayServicesX11::windowLevelForKey(LevelKey key) const {
    for (const LevelRow& row : kLevels) {
        if (row.key == key) return row.level;
    }
    return kNormalWindowLevel;
}

std::int32_t DisplayServicesX11::shieldingWindowLevel() const { return kShieldingWindowLevel; }

DisplayServices::FadeReservation DisplayServicesX11::acquireFadeReservation(double seconds) {
    std::lock_guard lock(mutex_);
    if (active_ || native_->crtcs.empty() || !(seconds > 0)) return 0;
    Display* display = native_->connection.get();
    native_->saved.clear();
    for (RRCrtc crtc : native_->crtcs) {
        XRRCrtcGamma* gamma = XRRGetCrtcGamma(display, crtc);
        if (!gamma) continue;
        Ramp ramp{crtc, {gamma->red, gamma->red + gamma->size}, {gamma->green, gamma->green + gamma->size},
                  {gamma->blue, gamma->blue + gamma->size}};
        XRRFreeGamma(gamma);
        replaceBlankWithIdentity(ramp);
        native_->saved.push_back(std::move(ramp));
    }
    if (native_->saved.empty()) return 0;
    armEmergency(native_->name, native_->saved);
    active_ = ++lastReservation_;
    if (active_ == 0) active_ = ++lastReservation_;
    auto length = std::chrono::duration<double>(std::min(seconds, kMaximumReservation));
    expiry_ = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(length);
    if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
    changed_.notify_all();
    return active_;
}

bool DisplayServicesX11::fade(FadeReservation reservation, double seconds, float startBlend, float endBlend,
                              float red, float green, float blue, bool synchronous) {
    std::unique_lock lock(mutex_);
    if (!reservation || reservation != active_) return false;
    auto unit = [](float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; };
    Job job;
    job.id = ++lastJob_;
    job.begin = std::chrono::steady_clock::now();
    job.seconds = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
    job.startBlend = unit(startBlend);
    job.endBlend = unit(endBlend);
    job.red = unit(red);
    job.green = unit(green);
    job.blue = unit(blue);
    job_ = job;
    changed_.notify_all();
    if (synchronous) {
        changed_.wait(lock, [&] { return !job_ || job_->id != job.id; });
    }
    return true;
}

void DisplayServicesX11::releaseFadeReservation(FadeReservation reservation) {
    std::lock_guard lock(mutex_);
    if (!reservation || reservation != active_) return;
    endReservation();
    changed_.notify_all();
}

void DisplayServicesX11::endReservation() {
    job_.reset();
    restore();
    emergency.armed = false;
    dismissGuardian();
    active_ = 0;
}

void DisplayServicesX11::applyBlend(double blend, float red, float green, float blue) {
    Display* display = native_->connection.get();
    for (const Ramp& ramp : native_->saved) {
        int size = static_cast<int>(ramp.red.size());
        XRRCrtcGamma* gamma = XRRAllocGamma(size);
        auto mix = [&](unsigned short base, float target) {
            return static_cast<unsigned short>(std::lround(base * (1 - blend) + target * 65535.0 * blend));
        };
        for (int i = 0; i < size; ++i) {
            gamma->red[i] = mix(ramp.red[i], red);
            gamma->green[i] = mix(ramp.green[i], green);
            gamma->blue[i] = mix(ramp.blue[i], blue);
        }
        XRRSetCrtcGamma(display, ramp.crtc, gamma);
        XRRFreeGamma(gamma);
    }
    // Synced, so a synchronous fade has reached the screen when it returns.
    XSync(display, False);
}

void DisplayServicesX11::restore() { applyBlend(0, 0, 0, 0); }

void DisplayServicesX11::work() {
    using Clock = std::chrono::steady_clock;
    constexpr auto kStep = std::chrono::milliseconds(16);
    std::unique_lock lock(mutex_);
    while (!quit_) {
        auto now = Clock::now();
        if (active_ && now >= expiry_) {
            endReservation();
            changed_.notify_all();
            continue;
        }
        auto wake = active_ ? expiry_ : Clock::time_point::max();
        if (job_) {
            double elapsed = std::chrono::duration<double>(now - job_->begin).count();
            double t = job_->seconds > 0 ? std::min(1.0, elapsed / job_->seconds) : 1.0;
            applyBlend(job_->startBlend + (job_->endBlend - job_->startBlend) * t, job_->red, job_->green, job_->blue);
            if (t >= 1) {
                job_.reset();
                changed_.notify_all();
            } else {
                wake = std::min(wake, now + kStep);
            }
        }
        if (wake == Clock::time_point::max()) {
            changed_.wait(lock);
        } else {
            changed_.wait_until(lock, wake);
        }
    }
}

bool DisplayServicesX11::cursorIsVisible() const {
    std::lock_guard lock(mutex_);
    return cursorVisible_;
}

// XFixes counts hides per connection; the tracked state keeps them to one.
void DisplayServicesX11::hideCursor() {
    std::lock_guard lock(mutex_);
    if (!cursorVisible_) return;
    cursorVisible_ = false;
    if (!native_->hasFixes) return;
    XFixesHideCursor(native_->connection.get(), native_->connection.root());
    XFlush(native_->connection.get());
}

void DisplayServicesX11::showCursor() {
    std::lock_guard lock(mutex_);
    if (cursorVisible_) return;
    cursorVisible_ = true;
    if (!native_->hasFixes) return;
    XFixesShowCursor(native_->connection.get(), native_->connection.root());
    XFlush(native_->connection.get());
}

bool DisplayServicesX11::setScreenSaverInhibited(bool inhibited) {
    Display* display = native_->connection.get();
    if (!display) return false;
    std::lock_guard lock(mutex_);  // the fade worker shares the connection
    if (!screenSaver_) screenSaver_ = std::make_unique<ScreenSaverInhibitor>(display);
    return screenSaver_->set(inhibited);
}

}  // namespace ov::platform::gtk
