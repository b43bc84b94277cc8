/*
 * Turns GDK 3 events into the runner's foundation events, using tables for modifier masks,
 * modifier keys and keys with no printable character. translate dispatches on the GDK event type.
 * Key events go through key(), which gets characters and extra flags from keyText(). Pointer,
 * touch, scroll and gesture events start from base(), which sets the time, flips y against the
 * view height and reads the modifier state. An EventTranslator keeps state between calls: held
 * hardware key codes for repeats, the last click for counting, the last pointer place for motion
 * deltas, and running pinch and swipe sums, so it must see one view's events in delivery order.
 */
#include "platform/gtk/EventTranslation.h"

#include <gdk/gdkkeysyms.h>

#include <cmath>
#include <numbers>
#include <string_view>

namespace ov::platform::gtk {

namespace EventType = foundation::EventType;
namespace KeyCharacter = foundation::KeyCharacter;

namespace {

// One row per GDK state mask; modifierFlagsForState ORs the flag of every row whose mask is set,
// so Super and Mod4 both give Super, and both together still give it once.
struct ModifierRow {
    guint mask;
    std::uint64_t flag;
};
constexpr ModifierRow kModifierStates[] = {
    {GDK_LOCK_MASK, ModifierFlag::CapsLock},
    {GDK_SHIFT_MASK, ModifierFlag::Shift},
    {GDK_CONTROL_MASK, ModifierFlag::Control},
    {GDK_MOD1_MASK, ModifierFlag::Alternate},
    {GDK_SUPER_MASK, ModifierFlag::Super},
    {GDK_MOD4_MASK, ModifierFlag::Super},
};

struct ModifierKeyRow {
    guint keyval;
    std::uint64_t flag;
};
// Keyvals of the modifier keys themselves, searched front to back by modifierFlagOfKey; Meta and
// ISO_Level3_Shift count as Alternate and Hyper as Super.
constexpr ModifierKeyRow kModifierKeys[] = {
    {GDK_KEY_Shift_L, ModifierFlag::Shift},     {GDK_KEY_Shift_R, ModifierFlag::Shift},
    {GDK_KEY_Control_L, ModifierFlag::Control}, {GDK_KEY_Control_R, ModifierFlag::Control},
    {GDK_KEY_Alt_L, ModifierFlag::Alternate},   {GDK_KEY_Alt_R, ModifierFlag::Alternate},
    {GDK_KEY_Meta_L, ModifierFlag::Alternate},  {GDK_KEY_Meta_R, ModifierFlag::Alternate},
    {GDK_KEY_ISO_Level3_Shift, ModifierFlag::Alternate},
    {GDK_KEY_Super_L, ModifierFlag::Super},     {GDK_KEY_Super_R, ModifierFlag::Super},
    {GDK_KEY_Hyper_L, ModifierFlag::Super},     {GDK_KEY_Hyper_R, ModifierFlag::Super},
    {GDK_KEY_Caps_Lock, ModifierFlag::CapsLock},
};

// Keys without a printable character carry these (the arrows as the
// foundation names them; the rest from the same private-use block).
struct SpecialKeyRow {
    guint keyval;
    std::string_view characters;
    std::uint64_t flags;
};
// Arrows, on the main block or the keypad, carry both NumericPad and Function, so a keypad arrow
// and a main arrow give the same flags.
constexpr std::uint64_t kArrow = ModifierFlag::NumericPad | ModifierFlag::Function;
constexpr std::uint64_t kFunction = ModifierFlag::Function;
constexpr std::uint64_t kPad = ModifierFlag::NumericPad;
// Searched front to back by specialKey, so the first row with a keyval wins; keypad rows repeat
// their main key's characters and add NumericPad where the row says so.
constexpr SpecialKeyRow kSpecialKeys[] = {
    {GDK_KEY_Up, KeyCharacter::UpArrow, kArrow},
    {GDK_KEY_Down, KeyCharacter::DownArrow, kArrow},
    {GDK_KEY_Left, KeyCharacter::LeftArrow, kArrow},
    {GDK_KEY_Right, KeyCharacter::RightArrow, kArrow},
    {GDK_KEY_KP_Up, KeyCharacter::UpArrow, kArrow},
    {GDK_KEY_KP_Down, KeyCharacter::DownArrow, kArrow},
    {GDK_KEY_KP_Left, KeyCharacter::LeftArrow, kArrow},
    {GDK_KEY_KP_Right, KeyCharacter::RightArrow, kArrow},
    {GDK_KEY_Return, KeyCharacter::Return, 0},
    {GDK_KEY_KP_Enter, "\x03", kPad},
    {GDK_KEY_Tab, KeyCharacter::Tab, 0},
    {GDK_KEY_ISO_Left_Tab, "\x19", 0},
    {GDK_KEY_Escape, KeyCharacter::Escape, 0},
    {GDK_KEY_BackSpace, KeyCharacter::Delete, 0},
    {GDK_KEY_space, KeyCharacter::Space, 0},
    {GDK_KEY_Insert, "\uF727", kFunction},
    {GDK_KEY_Delete, "\uF728", kFunction},
    {GDK_KEY_KP_Delete, "\uF728", kFunction | kPad},
    {GDK_KEY_Home, "\uF729", kFunction},
    {GDK_KEY_KP_Home, "\uF729", kFunction | kPad},
    {GDK_KEY_Begin, "\uF72A", kFunction},
    {GDK_KEY_End, "\uF72B", kFunction},
    {GDK_KEY_KP_End, "\uF72B", kFunction | kPad},
    {GDK_KEY_Page_Up, "\uF72C", kFunction},
    {GDK_KEY_KP_Page_Up, "\uF72C", kFunction | kPad},
    {GDK_KEY_Page_Down, "\uF72D", kFunction},
    {GDK_KEY_KP_Page_Down, "\uF72D", kFunction | kPad},
    {GDK_KEY_Print, "\uF72E", kFunction},
    {GDK_KEY_Scroll_Lock, "\uF72F", kFunction},
    {GDK_KEY_Pause, "\uF730", kFunction},
    {GDK_KEY_Sys_Req, "\uF731", kFunction},
    {GDK_KEY_Break, "\uF732", kFunction},
    {GDK_KEY_Menu, "\uF735", kFunction},
    {GDK_KEY_Help, "\uF746", kFunction | ModifierFlag::Help},
};

std::string utf8(gunichar c) {
    // Zeroed, and larger than the six bytes g_unichar_to_utf8 can write; the returned length, not
    // a terminator, bounds the string.
    char buffer[8] = {};
    int length = g_unichar_to_utf8(c, buffer);
    return std::string(buffer, static_cast<std::size_t>(length));
}

const SpecialKeyRow* specialKey(guint keyval) {
    for (const SpecialKeyRow& row : kSpecialKeys) {
        if (row.keyval == keyval) return &row;
    }
    return nullptr;
}

std::string plainCharacters(guint keyval) {
    // F1 to F35 map to consecutive code points from 0xF704, checked before the table: F1 gives
    // U+F704 and F5 gives U+F708. A keyval with no row and no Unicode value (gdk_keyval_to_unicode
    // returns 0) gives an empty string.
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F35) return utf8(0xF704 + (keyval - GDK_KEY_F1));
    if (const SpecialKeyRow* row = specialKey(keyval)) return std::string(row->characters);
    gunichar c = gdk_keyval_to_unicode(keyval);
    return c ? utf8(c) : std::string();
}

// GDK times are guint32 milliseconds: 1500 becomes 1.5 seconds.
double seconds(guint32 milliseconds) { return milliseconds / 1000.0; }

// Whether a pointer event comes from a pen or its eraser (a tablet).
bool isPen(const GdkEvent& event) {
    GdkDevice* device = gdk_event_get_source_device(&event);
    if (!device) return false;
    GdkInputSource source = gdk_device_get_source(device);
    return source == GDK_SOURCE_PEN || source == GDK_SOURCE_ERASER;
}

// A pen's tilt, each axis -1 to 1, when its device reports one.
void tilt(const GdkEvent& event, foundation::Event& e) {
    // Only motion and button events reach here, so the axes array is read from the matching union
    // member; a null array means the device sent no axis values.
    const double* axes = event.type == GDK_MOTION_NOTIFY ? event.motion.axes : event.button.axes;
    if (!axes) return;
    double value = 0;
    if (gdk_event_get_axis(&event, GDK_AXIS_XTILT, &value)) e.tiltX = value;
    // A y tilt of 0.4 from GDK is stored as -0.4.
    if (gdk_event_get_axis(&event, GDK_AXIS_YTILT, &value)) e.tiltY = -value;  // y up
}

}  // namespace

GdkDragAction dropActionFor(GdkDragAction offered) {
    // Any offer that includes move is answered with copy; an offer without move, copy alone
    // included, gets 0, which refuses the drop.
    return (offered & GDK_ACTION_MOVE) ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0);
}

std::vector<std::string> localPathsOf(gchar** uris) {
    std::vector<std::string> paths;
    // A null list has nothing to free, so it returns before g_strfreev.
    if (!uris) return paths;
    for (gchar** uri = uris; *uri; ++uri) {
        // g_filename_from_uri returns null for URIs that are not local files, which are then
        // skipped; each returned path is copied into the vector and freed.
        if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    // Takes ownership: the caller's list is freed here, so the caller must neither use nor free it
    // afterwards.
    g_strfreev(uris);
    return paths;
}

std::uint64_t modifierFlagsForState(guint state) {
    std::uint64_t flags = 0;
    for (const ModifierRow& row : kModifierStates) {
        if (state & row.mask) flags |= row.flag;
    }
    return flags;
}

std::uint64_t modifierFlagOfKey(guint keyval) {
    for (const ModifierKeyRow& row : kModifierKeys) {
        // The first matching row wins; keyvals not in the table give 0, which key() reads as not a
        // modifier key.
        if (row.keyval == keyval) return row.flag;
    }
    return 0;
}

KeyText keyText(guint keyval, guint unmodified, bool control) {
    KeyText text;
    text.characters = plainCharacters(keyval);
    text.charactersIgnoringModifiers = plainCharacters(unmodified);
    // An F key sets Function; a special row then replaces the flags with its own, and keypad
    // keyvals from KP_Space to KP_9 add NumericPad on top. Example: KP_Home gets Function and
    // NumericPad from its row.
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F35) text.extraFlags = kFunction;
    if (const SpecialKeyRow* row = specialKey(keyval)) text.extraFlags = row->flags;
    if (keyval >= GDK_KEY_KP_Space && keyval <= GDK_KEY_KP_9) text.extraFlags |= kPad;
    // Control turns letters and @[\]^_ into control characters, as terminals do.
    if (control && text.characters.size() == 1) {
        char c = text.characters[0];
        // Only single-byte results are masked, so multi-byte UTF-8 is left as it is. Masking with
        // 0x1f maps 'c' (0x63) and 'C' (0x43) both to 0x03, and '[' (0x5B) to 0x1B;
        // charactersIgnoringModifiers keeps the plain character.
        if ((c >= 'a' && c <= 'z') || (c >= '@' && c <= '_')) text.characters = std::string(1, static_cast<char>(c & 0x1f));
    }
    return text;
}

foundation::Event EventTranslator::base(int type, const GdkEvent& event, double x, double y, double viewHeight) const {
    foundation::Event e;
    e.type = type;
    e.timestamp = seconds(gdk_event_get_time(&event));
    // Positions are flipped to y up: on a view 300 tall, GDK's y of 50 becomes 250.
    e.locationInWindow = {x, viewHeight - y};
    GdkModifierType state{};
    // When GDK has no state for the event, the flags stay at the Event's default.
    if (gdk_event_get_state(&event, &state)) e.modifierFlags = modifierFlagsForState(state);
    return e;
}

std::vector<foundation::EventRef> EventTranslator::key(const GdkEventKey& event) {
    bool press = event.type == GDK_KEY_PRESS;
    // Nonzero only for the keys in kModifierKeys, which produce FlagsChanged instead of a key down
    // or up.
    std::uint64_t modifier = modifierFlagOfKey(event.keyval);
    foundation::Event e;
    e.timestamp = seconds(event.time);
    e.keyCode = event.hardware_keycode;
    std::uint64_t state = modifierFlagsForState(event.state);
    if (modifier) {
        // GDK's state is the one before this key; the event reports the one after.
        e.type = EventType::FlagsChanged;
        if (modifier == ModifierFlag::CapsLock) {
            // Caps Lock toggles its bit on press and leaves it on release; other modifiers set
            // their bit on press and clear it on release. Example: pressing Shift with state 0
            // reports Shift, and releasing it, with Shift still in GDK's state, reports 0.
            state ^= press ? ModifierFlag::CapsLock : 0;
        } else {
            state = press ? state | modifier : state & ~modifier;
        }
        e.modifierFlags = state;
        modifierFlags_ = state;
        return {std::make_shared<foundation::Event>(std::move(e))};
    }
    e.type = press ? EventType::KeyDown : EventType::KeyUp;
    if (press) {
        // insert fails when the code is already held, which marks auto-repeated presses; a release
        // removes the code so the next press counts as new.
        e.isARepeat = !keysDown_.insert(event.hardware_keycode).second;
    } else {
        keysDown_.erase(event.hardware_keycode);
    }
    // Starts as the event's keyval, so it keeps that value if the keymap cannot translate the key.
    guint unmodified = event.keyval;
    GdkKeymap* keymap = gdk_keymap_get_for_display(event.window ? gdk_window_get_display(event.window)
                                                                : gdk_display_get_default());
    // Translating with Shift alone, in the event's group, means Shift still shapes
    // charactersIgnoringModifiers but Control, Alt and the other modifiers do not.
    gdk_keymap_translate_keyboard_state(keymap, event.hardware_keycode,
                                        static_cast<GdkModifierType>(event.state & GDK_SHIFT_MASK), event.group,
                                        &unmodified, nullptr, nullptr, nullptr);
    KeyText text = keyText(event.keyval, unmodified, event.state & GDK_CONTROL_MASK);
    e.characters = std::move(text.characters);
    e.charactersIgnoringModifiers = std::move(text.charactersIgnoringModifiers);
    // Key events carry the held modifiers plus the key's own Function and NumericPad flags.
    e.modifierFlags = state | text.extraFlags;
    return {std::make_shared<foundation::Event>(std::move(e))};
}

int EventTranslator::clickCountFor(const GdkEventButton& event, const Options& options) {
    // Near means within options.doubleClickDistance on each axis separately (a square, not a
    // circle).
    bool near = std::abs(event.x - lastClickX_) <= options.doubleClickDistance &&
                std::abs(event.y - lastClickY_) <= options.doubleClickDistance;
    bool soon = event.time - lastClickTime_ <= options.doubleClickMilliseconds;
    // The count grows only while button, place and timing all match. Example with the defaults:
    // presses at 1000 ms and 1300 ms, 3 px apart, give 1 then 2, and a third at 1800 ms gives 1
    // again. The first press ever gives 1, as clickCount_ starts at 0.
    clickCount_ = (clickCount_ > 0 && event.button == lastClickButton_ && near && soon) ? clickCount_ + 1 : 1;
    lastClickTime_ = event.time;
    lastClickButton_ = event.button;
    lastClickX_ = event.x;
    lastClickY_ = event.y;
    return clickCount_;
}

std::vector<foundation::EventRef> EventTranslator::translate(const GdkEvent& event, double viewHeight,
                                                            const Options& options) {
    auto one = [](foundation::Event e) -> std::vector<foundation::EventRef> {
        return {std::make_shared<foundation::Event>(std::move(e))};
    };
    // Buttons as the runner numbers them: left 0, right 1, middle 2, then the rest.
    auto buttonNumber = [](guint button) { return button == 1 ? 0 : button == 3 ? 1 : button == 2 ? 2 : static_cast<int>(button) - 5; };
    // A tablet's pressure when GDK has one; a mouse presses fully while a button is down.
    auto pressure = [](const GdkEvent& e, bool down) {
        // Without a pressure axis, a held mouse reports 1.0 and a free one 0.0.
        const double* axes = e.type == GDK_MOTION_NOTIFY ? e.motion.axes : e.button.axes;
        double value = 0;
        if (axes && gdk_event_get_axis(&e, GDK_AXIS_PRESSURE, &value)) return value;
        return down ? 1.0 : 0.0;
    };

    switch (event.type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
        return key(event.key);

    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE: {
        const GdkEventButton& b = event.button;
        if (b.button >= 4 && b.button <= 7) return {};  // the wheel, which GDK also reports as scrolls
        bool down = event.type == GDK_BUTTON_PRESS;
        int type = b.button == 1   ? (down ? EventType::LeftMouseDown : EventType::LeftMouseUp)
                   : b.button == 3 ? (down ? EventType::RightMouseDown : EventType::RightMouseUp)
                                   : (down ? EventType::OtherMouseDown : EventType::OtherMouseUp);
        foundation::Event e = base(type, event, b.x, b.y, viewHeight);
        // Button 8 becomes 3 and button 9 becomes 4; buttons 4 to 7 are dropped above and never
        // reach here.
        e.buttonNumber = buttonNumber(b.button);
        // A release repeats the count of the press before it instead of counting itself.
        e.clickCount = down ? clickCountFor(b, options) : clickCount_;
        e.pressure = pressure(event, down);
        // Tilt is read only for pen and eraser devices; other pointers leave tiltX and tiltY at
        // their defaults.
        if (isPen(event)) tilt(event, e);
        // Remembered so the next motion's delta starts from the click.
        lastPointer_ = e.locationInWindow;
        return one(std::move(e));
    }
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
        return {};  // counted from the plain presses

    case GDK_MOTION_NOTIFY: {
        const GdkEventMotion& m = event.motion;
        bool pen = isPen(event);
        // Button masks are checked left, then right, then middle, so a drag holding several
        // buttons reports the first of those; with no button down, a pen gives TabletPoint.
        int type = (m.state & GDK_BUTTON1_MASK)   ? EventType::LeftMouseDragged
                   : (m.state & GDK_BUTTON3_MASK) ? EventType::RightMouseDragged
                   : (m.state & GDK_BUTTON2_MASK) ? EventType::OtherMouseDragged
                   : pen                          ? EventType::TabletPoint
                                                  : EventType::MouseMoved;
        foundation::Event e = base(type, event, m.x, m.y, viewHeight);
        // There is no delta before the first known place (no earlier press, motion or enter).
        if (lastPointer_) {
            e.deltaX = e.locationInWindow.x - lastPointer_->x;
            e.deltaY = e.locationInWindow.y - lastPointer_->y;
        }
        // Updated before the MouseMoved filter, so a dropped move still moves the point the next
        // delta counts from.
        lastPointer_ = e.locationInWindow;
        if (type == EventType::MouseMoved && !options.acceptsMouseMoved) return {};
        // Drags count as pressed; MouseMoved and TabletPoint get 0 unless the device reports
        // pressure.
        e.pressure = pressure(event, type != EventType::MouseMoved && type != EventType::TabletPoint);
        if (pen) tilt(event, e);
        // Any other dragged button is reported as button 2.
        if (type == EventType::OtherMouseDragged) e.buttonNumber = 2;
        return one(std::move(e));
    }
    case GDK_ENTER_NOTIFY: {
        // No event of its own (the composition is given none), but the
        // pointer's place for the next motion's delta.
        const GdkEventCrossing& c = event.crossing;
        // Crossings with detail GDK_NOTIFY_INFERIOR leave the stored place unchanged; others store
        // it flipped to y up.
        if (c.detail != GDK_NOTIFY_INFERIOR) lastPointer_ = foundation::Point{c.x, viewHeight - c.y};
        return {};
    }
    case GDK_LEAVE_NOTIFY:
        return {};
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL: {
        const GdkEventTouch& t = event.touch;
        int type = event.type == GDK_TOUCH_BEGIN    ? EventType::TouchBegan
                   : event.type == GDK_TOUCH_UPDATE ? EventType::TouchMoved
                   : event.type == GDK_TOUCH_END    ? EventType::TouchEnded
                                                    : EventType::TouchCancelled;
        foundation::Event e = base(type, event, t.x, t.y, viewHeight);
        // GDK names a touch by its sequence, alive from begin to end.
        e.touchIdentity = reinterpret_cast<std::uintptr_t>(t.sequence);
        double value = 0;
        // Pressure is set only when the touch carries a pressure axis.
        if (t.axes && gdk_event_get_axis(&event, GDK_AXIS_PRESSURE, &value)) e.pressure = value;
        return one(std::move(e));
    }
    case GDK_SCROLL: {
        const GdkEventScroll& s = event.scroll;
        foundation::Event e = base(EventType::ScrollWheel, event, s.x, s.y, viewHeight);
        // Positive deltas: wheel away from the user (content moves down), and to the left.
        switch (s.direction) {
        // Discrete directions give ±1; smooth scrolling passes GDK's deltas negated, so a delta_y
        // of 2.5 becomes a deltaY of -2.5.
        case GDK_SCROLL_UP: e.deltaY = 1; break;
        case GDK_SCROLL_DOWN: e.deltaY = -1; break;
        case GDK_SCROLL_LEFT: e.deltaX = 1; break;
        case GDK_SCROLL_RIGHT: e.deltaX = -1; break;
        case GDK_SCROLL_SMOOTH:
            e.deltaX = -s.delta_x;
            e.deltaY = -s.delta_y;
            break;
        }
        if (e.deltaX == 0 && e.deltaY == 0) return {};  // the stop of a kinetic scroll
        return one(std::move(e));
    }
    case GDK_TOUCHPAD_PINCH: {
        const GdkEventTouchpadPinch& p = event.touchpad_pinch;
        switch (p.phase) {
        case GDK_TOUCHPAD_GESTURE_PHASE_BEGIN:
            // Reset to 1 because GDK's scale starts again at 1 for each pinch.
            pinchScale_ = 1;
            return one(base(EventType::BeginGesture, event, p.x, p.y, viewHeight));
        case GDK_TOUCHPAD_GESTURE_PHASE_UPDATE: {
            std::vector<foundation::EventRef> events;
            foundation::Event magnify = base(EventType::Magnify, event, p.x, p.y, viewHeight);
            // Example: updates with scale 1.1 and then 1.25 give magnifications of 0.1 and 0.15.
            magnify.magnification = p.scale - pinchScale_;  // GDK's scale counts from the start
            pinchScale_ = p.scale;
            // Zero changes are dropped, so one update can yield zero, one or two events.
            if (magnify.magnification != 0) events.push_back(std::make_shared<foundation::Event>(magnify));
            if (p.angle_delta != 0) {
                // GDK: radians, clockwise positive; the runner: degrees, counter-clockwise positive.
                foundation::Event rotate = base(EventType::Rotate, event, p.x, p.y, viewHeight);
                // An angle_delta of 0.1 radians becomes about -5.73 degrees.
                rotate.rotation = -p.angle_delta * 180 / std::numbers::pi;
                events.push_back(std::make_shared<foundation::Event>(rotate));
            }
            return events;
        }
        default:
            // End and cancel phases both give EndGesture.
            return one(base(EventType::EndGesture, event, p.x, p.y, viewHeight));
        }
    }
    case GDK_TOUCHPAD_SWIPE: {
        const GdkEventTouchpadSwipe& s = event.touchpad_swipe;
        if (s.phase == GDK_TOUCHPAD_GESTURE_PHASE_BEGIN) {
            // Swipes are summed over their updates and reported once at the end; begin and update
            // give nothing.
            swipeX_ = swipeY_ = 0;
            return {};
        }
        if (s.phase == GDK_TOUCHPAD_GESTURE_PHASE_UPDATE) {
            swipeX_ += s.dx;
            swipeY_ += s.dy;
            return {};
        }
        // A cancelled swipe, or one whose sums are both zero, gives no event.
        if (s.phase == GDK_TOUCHPAD_GESTURE_PHASE_CANCEL || (swipeX_ == 0 && swipeY_ == 0)) return {};
        // One event per swipe, along its main direction: +x for a swipe to the
        // left, +y for a swipe up (y up, as positions).
        foundation::Event e = base(EventType::Swipe, event, s.x, s.y, viewHeight);
        // Ties go to the horizontal axis. Example: a summed dx of -40 and dy of 10 give deltaX 1,
        // a swipe to the left.
        if (std::abs(swipeX_) >= std::abs(swipeY_)) {
            e.deltaX = swipeX_ < 0 ? 1 : -1;
        } else {
            e.deltaY = swipeY_ < 0 ? 1 : -1;
        }
        return one(std::move(e));
    }
    case GDK_PROXIMITY_IN:
    case GDK_PROXIMITY_OUT: {
        foundation::Event e;
        e.type = EventType::TabletProximity;
        e.timestamp = seconds(event.proximity.time);
        // Event has no field for entering; pressure says it: 1 coming near, 0 going away.
        e.pressure = event.type == GDK_PROXIMITY_IN ? 1 : 0;
        // The event takes the last pointer place when one is known, and the Event's default
        // location otherwise.
        if (lastPointer_) e.locationInWindow = *lastPointer_;
        return one(std::move(e));
    }
    default:
        // Any other GDK event type gives no events.
        return {};
    }
}

}  // namespace ov::platform::gtk
