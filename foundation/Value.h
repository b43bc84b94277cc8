#pragma once

// The one value type every layer exchanges: property-list kinds plus the few
// graphical kinds compositions and the runner pass around.
//
// Arrays, dictionaries and data are immutable storage shared between copies
// and copied only when a holder that is not alone changes them. Copying a
// Value is therefore a reference-count bump, and a copy is a snapshot that
// later changes to the original never reach.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace ov::foundation {

class Value;

// Seconds since 2001-01-01 00:00:00 UTC, the property-list epoch.
struct Date {
    double sinceReferenceDate = 0;
    static Date fromUnixTime(double seconds);
    double unixTime() const;
    bool operator==(const Date&) const = default;
};

struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const Color&) const = default;
};

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;
    bool operator==(const Rect&) const = default;
};

struct Url {
    std::string string;

    // Absolute path in, "file://" URL out, with reserved bytes percent-encoded.
    static Url fileURLWithPath(std::string_view absolutePath);
    // None unless `text` is an absolute URL: a scheme, then printable ASCII
    // without spaces or the characters URLs never hold, percent signs
    // followed by two hex digits.
    static std::optional<Url> urlWithString(std::string_view text);
    bool isFileURL() const;
    // The decoded path of a file URL; empty for any other URL.
    std::string path() const;
    bool operator==(const Url&) const = default;
};

// Pixels belong to the composition engine; the foundation only carries a
// shared handle and compares handles by identity.
class Image {
public:
    virtual ~Image() = default;
    virtual int pixelsWide() const = 0;
    virtual int pixelsHigh() const = 0;
};
using ImageRef = std::shared_ptr<const Image>;

// Event type codes the runner uses, one row each.
namespace EventType {
inline constexpr int LeftMouseDown = 1;
inline constexpr int LeftMouseUp = 2;
inline constexpr int RightMouseDown = 3;
inline constexpr int RightMouseUp = 4;
inline constexpr int MouseMoved = 5;
inline constexpr int LeftMouseDragged = 6;
inline constexpr int RightMouseDragged = 7;
inline constexpr int MouseEntered = 8;
inline constexpr int MouseExited = 9;
inline constexpr int KeyDown = 10;
inline constexpr int KeyUp = 11;
inline constexpr int FlagsChanged = 12;
inline constexpr int ScrollWheel = 22;
inline constexpr int TabletPoint = 23;
inline constexpr int TabletProximity = 24;
inline constexpr int OtherMouseDown = 25;
inline constexpr int OtherMouseUp = 26;
inline constexpr int OtherMouseDragged = 27;
inline constexpr int Gesture = 29;
inline constexpr int Magnify = 30;
inline constexpr int Swipe = 31;
inline constexpr int Rotate = 18;
inline constexpr int BeginGesture = 19;
inline constexpr int EndGesture = 20;
// Touches, one event per touch and phase (the runner's own codes).
inline constexpr int TouchBegan = 38;
inline constexpr int TouchMoved = 39;
inline constexpr int TouchEnded = 40;
inline constexpr int TouchCancelled = 41;
}  // namespace EventType

// Characters that key events carry for keys without a printable character.
namespace KeyCharacter {
inline constexpr std::string_view UpArrow = "\uF700";
inline constexpr std::string_view DownArrow = "\uF701";
inline constexpr std::string_view LeftArrow = "\uF702";
inline constexpr std::string_view RightArrow = "\uF703";
inline constexpr std::string_view Return = "\r";
inline constexpr std::string_view Tab = "\t";
inline constexpr std::string_view Escape = "\x1b";
inline constexpr std::string_view Delete = "\x7f";
inline constexpr std::string_view Space = " ";
}  // namespace KeyCharacter

// An input event as the runner delivers it to a composition. `type` holds the
// runner's event type code; fields that do not apply to a type stay zero.
struct Event {
    int type = 0;
    double timestamp = 0;
    Point locationInWindow;
    std::uint64_t modifierFlags = 0;
    std::uint16_t keyCode = 0;
    std::string characters;
    std::string charactersIgnoringModifiers;
    bool isARepeat = false;
    int buttonNumber = 0;
    int clickCount = 0;
    double deltaX = 0, deltaY = 0, deltaZ = 0;
    double pressure = 0;
    // A pen's tilt from upright, each axis -1 to 1 (tablet points, and
    // drags and clicks made with a pen).
    double tiltX = 0, tiltY = 0;
    double magnification = 0;
    double rotation = 0;
    // Which touch a touch event follows; the same from its begin to its end.
    std::uint64_t touchIdentity = 0;
};
using EventRef = std::shared_ptr<const Event>;

class Data {
public:
    Data();
    explicit Data(std::vector<std::uint8_t> bytes);
    Data(const void* bytes, std::size_t length);

    std::span<const std::uint8_t> bytes() const { return *bytes_; }
    const std::uint8_t* data() const { return bytes_->data(); }
    std::size_t size() const { return bytes_->size(); }
    bool empty() const { return bytes_->empty(); }
    bool operator==(const Data& other) const;

private:
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

class Array {
public:
    Array();
    Array(std::initializer_list<Value> values);

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    const Value& operator[](std::size_t index) const;
    const Value* begin() const;
    const Value* end() const;

    void append(Value value);
    void set(std::size_t index, Value value);
    void removeAt(std::size_t index);
    void reserve(std::size_t capacity);

    bool operator==(const Array& other) const;
    // True when both share one storage: a cheap test for "unchanged snapshot".
    bool sharesStorageWith(const Array& other) const { return storage_ == other.storage_; }

private:
    struct Storage;
    Storage& mutableStorage();
    std::shared_ptr<Storage> storage_;
};

// Keeps insertion order; replacing a value keeps the key's position.
class Dictionary {
public:
    using Entry = std::pair<std::string, Value>;

    Dictionary();
    Dictionary(std::initializer_list<Entry> entries);

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // Absent keys give nullptr. The pointer lives until this dictionary changes.
    const Value* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    const Entry* begin() const;
    const Entry* end() const;
    std::vector<std::string> keys() const;

    void set(std::string_view key, Value value);
    bool remove(std::string_view key);
    void reserve(std::size_t capacity);

    // Same keys with equal values, in any order.
    bool operator==(const Dictionary& other) const;
    bool sharesStorageWith(const Dictionary& other) const { return storage_ == other.storage_; }

private:
    struct Storage;
    Storage& mutableStorage();
    std::shared_ptr<Storage> storage_;
};

class Value {
public:
    enum class Kind : std::uint8_t {
        Null, Boolean, Integer, Real, String, Data, Date, Array, Dictionary,
        Color, Image, Point, Size, Rect, Event, Url,
    };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    template <typename I>
        requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
    Value(I i) : v_(static_cast<std::int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(float f) : v_(static_cast<double>(f)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(foundation::Data d) : v_(std::move(d)) {}
    Value(foundation::Date d) : v_(d) {}
    Value(foundation::Array a) : v_(std::move(a)) {}
    Value(foundation::Dictionary d) : v_(std::move(d)) {}
    Value(foundation::Color c) : v_(c) {}
    Value(ImageRef i) : v_(std::move(i)) {}
    Value(foundation::Point p) : v_(p) {}
    Value(foundation::Size s) : v_(s) {}
    Value(foundation::Rect r) : v_(r) {}
    Value(EventRef e) : v_(std::move(e)) {}
    Value(foundation::Url u) : v_(std::move(u)) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    // Booleans count as numbers, as they do on the platforms property lists come from.
    bool isNumber() const;

    // Each accessor answers only for its own kind (no conversion) ...
    std::optional<bool> boolean() const;
    std::optional<std::int64_t> integer() const;
    std::optional<double> real() const;
    const std::string* string() const;
    const foundation::Data* data() const;
    std::optional<foundation::Date> date() const;
    const foundation::Array* array() const;
    const foundation::Dictionary* dictionary() const;
    std::optional<foundation::Color> color() const;
    ImageRef image() const;
    std::optional<foundation::Point> point() const;
    std::optional<foundation::Size> size() const;
    std::optional<foundation::Rect> rect() const;
    EventRef event() const;
    const foundation::Url* url() const;

    // ... except this one: any number (boolean, integer, real) as a double.
    std::optional<double> number() const;

    // Equality as the platform defines it for its objects: numbers by value
    // across boolean, integer and real; images and events by identity.
    friend bool operator==(const Value& a, const Value& b);

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, foundation::Data,
                 foundation::Date, foundation::Array, foundation::Dictionary, foundation::Color,
                 ImageRef, foundation::Point, foundation::Size, foundation::Rect, EventRef,
                 foundation::Url>
        v_;

    template <typename T>
    const T* as() const { return std::get_if<T>(&v_); }
};

std::string_view kindName(Value::Kind kind);

// A one-line, human-readable rendering for tools and logs.
std::string describe(const Value& value);
std::ostream& operator<<(std::ostream& out, const Value& value);

}  // namespace ov::foundation
