#pragma once

// Window levels, display fades on XRandR gamma ramps, and the cursor through
// XFixes. Uses connections of its own, so it works without GTK (the fade
// tests run it in a helper process).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Application.h"

namespace ov::platform::gtk {

class ScreenSaverInhibitor;

// Window levels, ordered. The runner only compares and passes them back.
inline constexpr std::int32_t kDesktopWindowLevel = -2000;
inline constexpr std::int32_t kNormalWindowLevel = 0;
inline constexpr std::int32_t kFloatingWindowLevel = 3;
inline constexpr std::int32_t kScreenSaverWindowLevel = 1000;
inline constexpr std::int32_t kShieldingWindowLevel = 2000;

// What a level becomes on X11, where a window manager knows only these.
// (Not Below/Above: X.h defines those as macros.)
enum class Stacking {
    KeepBelow,
    Plain,
    KeepAbove,
    KeepAboveFullScreen,  // and full screen when it covers a monitor, so it tops full-screen windows
};
Stacking stackingForLevel(std::int32_t level);

class DisplayServicesX11 final : public DisplayServices {
public:
    // `displayName` null: $DISPLAY. Without a display, fades are refused and
    // the cursor calls only track the state.
    explicit DisplayServicesX11(const char* displayName = nullptr);
    // Restores the displays if a reservation is held; shows the cursor again
    // (X does that when our connection closes).
    ~DisplayServicesX11() override;
    // Any thread, when the process must end at once: the displays as they
    // were before a reservation that is still held.
    static void restoreDisplaysNow();

    std::int32_t windowLevelForKey(LevelKey key) const override;
    std::int32_t shieldingWindowLevel() const override;

    // One reservation at a time; `seconds` is capped at kMaximumReservation so
    // a screen is never left faded for long. Any thread.
    FadeReservation acquireFadeReservation(double seconds) override;
    // Any thread. A new fade replaces one still running; false for a
    // reservation that is not the current one, or without gamma ramps.
    bool fade(FadeReservation reservation, double seconds, float startBlend, float endBlend, float red, float green,
              float blue, bool synchronous) override;
    // Restores the displays and ends the reservation.
    void releaseFadeReservation(FadeReservation reservation) override;

    bool cursorIsVisible() const override;
    void hideCursor() override;
    void showCursor() override;
    bool setScreenSaverInhibited(bool inhibited) override;

    static constexpr double kMaximumReservation = 15;

private:
    struct Native;
    struct Job {
        std::uint64_t id = 0;
        std::chrono::steady_clock::time_point begin;
        double seconds = 0;
        float startBlend = 0, endBlend = 0;
        float red = 0, green = 0, blue = 0;
    };
    void work();
    void applyBlend(double blend, float red, float green, float blue);  // mutex_ held
    void restore();                                                     // mutex_ held
    void endReservation();                                              // mutex_ held

    std::unique_ptr<Native> native_;  // our connection, the CRTCs and their saved ramps
    std::unique_ptr<ScreenSaverInhibitor> screenSaver_;  // main thread; made on first use

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // protected by mutex_:
    FadeReservation active_ = 0;
    FadeReservation lastReservation_ = 0;
    std::chrono::steady_clock::time_point expiry_;
    std::optional<Job> job_;
    std::uint64_t lastJob_ = 0;
    bool quit_ = false;
    bool cursorVisible_ = true;
    std::thread worker_;  // fades and expiry; started with the first reservation
};

}  // namespace ov::platform::gtk
