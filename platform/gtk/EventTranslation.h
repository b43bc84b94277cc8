#pragma once

// GDK input to the runner's events: the key and modifier tables, and the
// translation of one GDK event. Positions come out in the view's
// coordinates, y up.

#include <gdk/gdk.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/Value.h"

namespace ov::platform::gtk {

// Bits of foundation::Event::modifierFlags.
namespace ModifierFlag {
inline constexpr std::uint64_t CapsLock = 1ull << 16;
inline constexpr std::uint64_t Shift = 1ull << 17;
inline constexpr std::uint64_t Control = 1ull << 18;
inline constexpr std::uint64_t Alternate = 1ull << 19;
inline constexpr std::uint64_t Super = 1ull << 20;
inline constexpr std::uint64_t NumericPad = 1ull << 21;
inline constexpr std::uint64_t Help = 1ull << 22;
inline constexpr std::uint64_t Function = 1ull << 23;
}  // namespace ModifierFlag

std::uint64_t modifierFlagsForState(guint state);
// The flag a modifier key itself stands for; 0 for other keys.
std::uint64_t modifierFlagOfKey(guint keyval);

struct KeyText {
    std::string characters;
    std::string charactersIgnoringModifiers;
    std::uint64_t extraFlags = 0;  // NumericPad, Function
};
// `keyval` as GDK translated it with the event's modifiers, `unmodified` as
// translated with Shift alone, `control` whether Control is held.
KeyText keyText(guint keyval, guint unmodified, bool control);

// The answer to a drag whose source offers `offered`: copy when it offers
// what a plain drag does, nothing otherwise. Move stands for the generic
// operation (the one the destination may choose): file managers offer it
// with every plain drag; a drag offering copy alone is refused.
GdkDragAction dropActionFor(GdkDragAction offered);

// The local file paths of a URI list, in order; other URIs are skipped.
// Takes the list (may be null) and frees it.
std::vector<std::string> localPathsOf(gchar** uris);

// Translates one event on a view `viewHeight` points tall. Keeps what
// translation needs between events (keys down, clicks, the last pointer
// place, a gesture in progress). Returns the events to deliver; most GDK
// events give one, a pinch update gives a magnification and a rotation.
class EventTranslator {
public:
    struct Options {
        bool acceptsMouseMoved = false;
        guint doubleClickMilliseconds = 400;
        int doubleClickDistance = 5;
    };
    std::vector<foundation::EventRef> translate(const GdkEvent& event, double viewHeight, const Options& options);

private:
    foundation::Event base(int type, const GdkEvent& event, double x, double y, double viewHeight) const;
    std::vector<foundation::EventRef> key(const GdkEventKey& event);
    int clickCountFor(const GdkEventButton& event, const Options& options);

    std::set<guint16> keysDown_;  // hardware key codes, to tell repeats
    std::uint64_t modifierFlags_ = 0;
    guint lastClickTime_ = 0;
    guint lastClickButton_ = 0;
    double lastClickX_ = 0, lastClickY_ = 0;
    int clickCount_ = 0;
    std::optional<foundation::Point> lastPointer_;  // view coordinates, y up
    double pinchScale_ = 1;
    double swipeX_ = 0, swipeY_ = 0;
};

}  // namespace ov::platform::gtk
