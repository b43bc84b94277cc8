#pragma once

// The application options: extra keys at the top level of the composition
// file's root dictionary. Each is read with one conversion; a missing key or a
// value of the wrong kind reads as false, zero or empty.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/Value.h"

namespace ov::payload {

// The string that marks a composition as speaking the application protocol.
inline constexpr std::string_view kApplicationProtocol = "net.tarvex.OvreliaApplication";

enum class OptionKind { String, Boolean, Integer, Float, Double };

enum class Option {
    Name, Resizable, Closable, Miniaturizable, Borderless, EscToExit, Multisampling, PauseWhenUnfocused,
    SaveInputParameters, Screen, FadeInOut, Width, Height, AutosaveName, AspectRatio, Parameters,
    InhibitScreensaver, HideCursorAfter, ScreenName, FullScreen, FrozenAfter, Kiosk,
};

struct OptionRow {
    Option option;
    std::string_view key;
    OptionKind kind;
    std::string_view flag;     // the author's tool sets the option with --<flag>
    std::string_view summary;  // one line for the tool's help
};

inline constexpr std::array<OptionRow, 22> kOptionTable{{
    {Option::Name, "name", OptionKind::String, "name", "application name; replaces \"%@\" in menu titles"},
    {Option::Resizable, "net.tarvex.ov.resizable", OptionKind::Boolean, "resizable", "window gets a resize control"},
    {Option::Closable, "net.tarvex.ov.closable", OptionKind::Boolean, "closable", "window gets a close button"},
    {Option::Miniaturizable, "net.tarvex.ov.miniaturizable", OptionKind::Boolean, "miniaturizable",
     "window gets a minimise button"},
    {Option::Borderless, "net.tarvex.ov.borderless", OptionKind::Boolean, "borderless",
     "window has no title bar or frame"},
    {Option::EscToExit, "net.tarvex.ov.escToExit", OptionKind::Boolean, "esc-to-exit", "Escape quits"},
    {Option::Multisampling, "net.tarvex.ov.multisampling", OptionKind::Boolean, "multisampling",
     "try a multisampled pixel format first"},
    {Option::PauseWhenUnfocused, "net.tarvex.ov.pauseWhenUnfocused", OptionKind::Boolean, "pause-when-unfocused",
     "stay paused while hidden or inactive"},
    {Option::SaveInputParameters, "net.tarvex.ov.saveInputParameters", OptionKind::Boolean, "save-input-parameters",
     "save edited input values in the user's preferences"},
    {Option::Screen, "net.tarvex.ov.screen", OptionKind::Integer, "screen", "index of the screen used for full screen"},
    {Option::FadeInOut, "net.tarvex.ov.fadeInOut", OptionKind::Boolean, "fade-in-out",
     "fade the displays at start (with a screen above 0) and at exit"},
    {Option::Width, "net.tarvex.ov.width", OptionKind::Float, "width", "initial content width in points"},
    {Option::Height, "net.tarvex.ov.height", OptionKind::Float, "height", "initial content height in points"},
    {Option::AutosaveName, "net.tarvex.ov.autosaveName", OptionKind::String, "autosave-name",
     "name under which the window frame is saved"},
    {Option::AspectRatio, "net.tarvex.ov.aspectRatio", OptionKind::Double, "aspect-ratio",
     "width-to-height ratio kept by the view (0: free)"},
    {Option::Parameters, "net.tarvex.ov.parameters", OptionKind::Integer, "parameters",
     "parameter panel: 0 none, 1 utility panel, other: heads-up panel"},
    {Option::InhibitScreensaver, "net.tarvex.ov.inhibitScreensaver", OptionKind::Boolean, "inhibit-screensaver",
     "keep the screen awake while playing: no screensaver, no display power saving"},
    {Option::HideCursorAfter, "net.tarvex.ov.hideCursorAfter", OptionKind::Double, "hide-cursor-after",
     "seconds without pointer motion before the cursor hides (0: always hidden)"},
    {Option::ScreenName, "net.tarvex.ov.screenName", OptionKind::String, "screen-name",
     "the screen for full screen by its output name (as xrandr lists it); --screen when absent"},
    {Option::FullScreen, "net.tarvex.ov.fullScreen", OptionKind::Boolean, "fullscreen",
     "full screen from the start, and back on its screen when that screen returns"},
    {Option::FrozenAfter, "net.tarvex.ov.frozenAfter", OptionKind::Double, "frozen-after",
     "quit with a failure when the picture has not changed for this many seconds"},
    {Option::Kiosk, "net.tarvex.ov.kiosk", OptionKind::Boolean, "kiosk",
     "full screen above everything, cursor hidden, screen kept awake, Escape does not quit"},
}};

const OptionRow& optionRow(Option option);
std::string_view optionKindName(OptionKind kind);

// The conversions, one per kind, from a value that may be absent.
bool readBoolean(const foundation::Value* value);
std::int64_t readInteger(const foundation::Value* value);
float readFloat(const foundation::Value* value);
double readDouble(const foundation::Value* value);
std::string readString(const foundation::Value* value);
// Whether a present value has the kind the conversion expects.
bool hasKind(const foundation::Value& value, OptionKind kind);

// Typed reads over the composition file's root dictionary. Each read asserts
// that it is asked for the option's own kind.
class Options {
public:
    Options() = default;
    explicit Options(foundation::Dictionary root) : root_(std::move(root)) {}

    const foundation::Dictionary& dictionary() const { return root_; }
    bool has(Option option) const { return root_.contains(optionRow(option).key); }
    // Present and a number (booleans count); for options that treat anything
    // else as "skip".
    bool isNumber(Option option) const;

    bool boolean(Option option) const;
    std::int64_t integer(Option option) const;
    float floatValue(Option option) const;
    double doubleValue(Option option) const;
    std::string string(Option option) const;

private:
    foundation::Dictionary root_;
};

// The "name" option when it is a non-empty string, otherwise the file name of
// the bundle's executable.
std::string applicationName(const Options& options, const std::string& executablePath);

}  // namespace ov::payload
