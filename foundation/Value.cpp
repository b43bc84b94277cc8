/*
 * Implements Value and its container types. Data, Array and Dictionary hold their contents behind
 * a shared_ptr, so copies share storage. Each Array and Dictionary mutator goes through
 * mutableStorage, which copies the storage first when another holder shares it. Dictionary keeps
 * entries in insertion order in a vector and adds a hash index once it holds more than
 * kIndexThreshold entries. Value's accessors return a payload only when its kind matches. Equality
 * compares booleans, integers and reals exactly across kinds, and describe renders any value as
 * one line of text.
 */
#include "foundation/Value.h"

#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <unordered_map>

namespace ov::foundation {

namespace {

// 31 years of 365 days plus 8 leap days (1972 to 2000) is 11323 days, and 11323 × 86400 =
// 978307200.
constexpr double kUnixToReference = 978307200.0;  // seconds from 1970 to 2001

// '/' counts as unreserved so path separators pass through fileURLWithPath unescaped.
bool isUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exact comparison of an integer with a real, without the rounding a plain
// conversion of a large integer to double would introduce.
bool integerEqualsReal(std::int64_t i, double d) {
    // NaN, infinities and fractional reals never equal an integer.
    if (!std::isfinite(d) || d != std::trunc(d)) return false;
    // [-2^63, 2^63) is exactly the set of doubles that convert to int64_t without undefined
    // behaviour. INT64_MAX itself rounds up to 2^63 as a double, so i = 2^63-1 against d = 2^63 is
    // false here, although (double)i == d would be true.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
    return static_cast<std::int64_t>(d) == i;
}

}  // namespace

// fromUnixTime(978307200) gives Date{0}, and unixTime inverts it.
Date Date::fromUnixTime(double seconds) { return Date{seconds - kUnixToReference}; }
double Date::unixTime() const { return sinceReferenceDate + kUnixToReference; }

Url Url::fileURLWithPath(std::string_view absolutePath) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : absolutePath) {
        if (isUnreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return Url{std::move(out)};
}

std::optional<Url> Url::urlWithString(std::string_view text) {
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto colon = text.find(':');
    if (colon == 0 || colon == std::string_view::npos || !alpha(text[0])) return std::nullopt;
    for (char c : text.substr(0, colon)) {
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    for (std::size_t i = colon + 1; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= ' ' || c >= 0x7F || std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos)
            return std::nullopt;
        if (c == '%' && (i + 2 >= text.size() || hexDigit(text[i + 1]) < 0 || hexDigit(text[i + 2]) < 0))
            return std::nullopt;
    }
    return Url{std::string(text)};
}

bool Url::isFileURL() const { return string.rfind("file://", 0) == 0; }

std::string Url::path() const {
    if (!isFileURL()) return {};
    std::string_view rest = std::string_view(string).substr(7);
    // "file://host/path": the path starts at the first slash after the host.
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return {};
    rest.remove_prefix(slash);
    std::string out;
    out.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size()) {
            int hi = hexDigit(rest[i + 1]), lo = hexDigit(rest[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += rest[i];
    }
    return out;
}

// ---------------------------------------------------------------- Data

Data::Data() : bytes_(std::make_shared<const std::vector<std::uint8_t>>()) {}
Data::Data(std::vector<std::uint8_t> bytes)
    : bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}
Data::Data(const void* bytes, std::size_t length)
    : bytes_(std::make_shared<const std::vector<std::uint8_t>>(
          static_cast<const std::uint8_t*>(bytes), static_cast<const std::uint8_t*>(bytes) + length)) {}

bool Data::operator==(const Data& other) const {
    // Shared storage is equal without a scan; otherwise the bytes are compared.
    return bytes_ == other.bytes_ || *bytes_ == *other.bytes_;
}

// ---------------------------------------------------------------- Array

struct Array::Storage {
    std::vector<Value> values;
};

// An empty Array has a null storage_, and every reader below treats null as zero elements.
Array::Array() = default;

Array::Array(std::initializer_list<Value> values) {
    // An empty list leaves storage_ null, as for a default-constructed Array.
    if (values.size() == 0) return;
    storage_ = std::make_shared<Storage>();
    storage_->values.assign(values.begin(), values.end());
}

// Returns storage that this Array alone holds. It allocates on first write and copies when
// use_count shows another holder, so writes through the reference never reach copies made earlier.
Array::Storage& Array::mutableStorage() {
    if (!storage_) {
        storage_ = std::make_shared<Storage>();
    } else if (storage_.use_count() > 1) {
        storage_ = std::make_shared<Storage>(*storage_);
    } else {
        // Alone now: order our writes after the reads of a holder on another
        // thread that has just let go (use_count reads relaxed).
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *storage_;
}

std::size_t Array::size() const { return storage_ ? storage_->values.size() : 0; }

// index must be below size(). Only the assert checks it.
const Value& Array::operator[](std::size_t index) const {
    assert(index < size() && "Array index out of range");
    return storage_->values[index];
}

// begin and end are both null for an empty Array, so a range-for runs zero times.
const Value* Array::begin() const { return storage_ ? storage_->values.data() : nullptr; }
const Value* Array::end() const { return storage_ ? storage_->values.data() + storage_->values.size() : nullptr; }

void Array::append(Value value) { mutableStorage().values.push_back(std::move(value)); }

void Array::set(std::size_t index, Value value) {
    assert(index < size() && "Array index out of range");
    mutableStorage().values[index] = std::move(value);
}

void Array::removeAt(std::size_t index) {
    assert(index < size() && "Array index out of range");
    auto& values = mutableStorage().values;
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(index));
}

void Array::reserve(std::size_t capacity) { mutableStorage().values.reserve(capacity); }

bool Array::operator==(const Array& other) const {
    // Shared storage, including two null ones, is equal without comparing elements.
    if (storage_ == other.storage_) return true;
    if (size() != other.size()) return false;
    for (std::size_t i = 0; i < size(); ++i) {
        if (!((*this)[i] == other[i])) return false;
    }
    return true;
}

// ---------------------------------------------------------------- Dictionary

namespace {

// is_transparent, together with std::equal_to<>, lets index.find take a string_view without
// building a std::string.
struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Below this size a linear scan beats hashing, and most dictionaries here
// (options, protocol dictionaries, port attributes) stay below it.
constexpr std::size_t kIndexThreshold = 12;

}  // namespace

struct Dictionary::Storage {
    std::vector<Entry> entries;
    // Key -> position in `entries`; kept only once the dictionary is large.
    std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> index;

    // Above kIndexThreshold entries the lookup goes through the index; at 12 or fewer it scans
    // linearly. It returns -1 when the key is absent.
    std::ptrdiff_t position(std::string_view key) const {
        if (entries.size() > kIndexThreshold) {
            auto it = index.find(key);
            return it == index.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].first == key) return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    }

    // Clears the index and refills it only above the threshold, so a dictionary of 12 or fewer
    // entries keeps an empty index.
    void rebuildIndex() {
        index.clear();
        if (entries.size() <= kIndexThreshold) return;
        index.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].first, i);
    }
};

Dictionary::Dictionary() = default;

// Goes through set, so a repeated key keeps its first position and takes the last value.
Dictionary::Dictionary(std::initializer_list<Entry> entries) {
    for (const auto& e : entries) set(e.first, e.second);
}

Dictionary::Storage& Dictionary::mutableStorage() {
    if (!storage_) {
        storage_ = std::make_shared<Storage>();
    } else if (storage_.use_count() > 1) {
        storage_ = std::make_shared<Storage>(*storage_);
    } else {
        std::atomic_thread_fence(std::memory_order_acquire);  // as for Array
    }
    return *storage_;
}

std::size_t Dictionary::size() const { return storage_ ? storage_->entries.size() : 0; }

const Value* Dictionary::find(std::string_view key) const {
    if (!storage_) return nullptr;
    auto pos = storage_->position(key);
    return pos < 0 ? nullptr : &storage_->entries[static_cast<std::size_t>(pos)].second;
}

const Dictionary::Entry* Dictionary::begin() const { return storage_ ? storage_->entries.data() : nullptr; }
const Dictionary::Entry* Dictionary::end() const {
    return storage_ ? storage_->entries.data() + storage_->entries.size() : nullptr;
}

std::vector<std::string> Dictionary::keys() const {
    std::vector<std::string> out;
    out.reserve(size());
    for (const auto& e : *this) out.push_back(e.first);
    return out;
}

// For an existing key, the position found in shared storage stays valid after mutableStorage
// copies it, because the copy keeps the same order.
void Dictionary::set(std::string_view key, Value value) {
    if (storage_) {
        auto pos = storage_->position(key);
        if (pos >= 0) {
            mutableStorage().entries[static_cast<std::size_t>(pos)].second = std::move(value);
            return;
        }
    }
    Storage& s = mutableStorage();
    s.entries.emplace_back(std::string(key), std::move(value));
    // Adding the 13th entry builds the index over all 13. Each later entry adds one index slot for
    // its new position.
    if (s.entries.size() == kIndexThreshold + 1) {
        s.rebuildIndex();
    } else if (s.entries.size() > kIndexThreshold + 1) {
        s.index.emplace(s.entries.back().first, s.entries.size() - 1);
    }
}

bool Dictionary::remove(std::string_view key) {
    // position is looked up twice: once to return false without copying shared storage, and again
    // in the storage mutableStorage returns.
    if (!storage_ || storage_->position(key) < 0) return false;
    Storage& s = mutableStorage();
    s.entries.erase(s.entries.begin() + s.position(key));
    // Erasing shifts every later entry down one, so the whole index is rebuilt, which costs O(n).
    // Shrinking to 12 entries empties it.
    s.rebuildIndex();
    return true;
}

void Dictionary::reserve(std::size_t capacity) { mutableStorage().entries.reserve(capacity); }

// Order does not matter: the same keys with equal values in any order compare equal.
bool Dictionary::operator==(const Dictionary& other) const {
    if (storage_ == other.storage_) return true;
    if (size() != other.size()) return false;
    for (const auto& [key, value] : *this) {
        const Value* theirs = other.find(key);
        if (!theirs || !(value == *theirs)) return false;
    }
    return true;
}

// ---------------------------------------------------------------- Value

bool Value::isNumber() const {
    auto k = kind();
    return k == Kind::Boolean || k == Kind::Integer || k == Kind::Real;
}

std::optional<bool> Value::boolean() const {
    if (auto p = as<bool>()) return *p;
    return std::nullopt;
}
std::optional<std::int64_t> Value::integer() const {
    if (auto p = as<std::int64_t>()) return *p;
    return std::nullopt;
}
std::optional<double> Value::real() const {
    if (auto p = as<double>()) return *p;
    return std::nullopt;
}
const std::string* Value::string() const { return as<std::string>(); }
const Data* Value::data() const { return as<foundation::Data>(); }
std::optional<Date> Value::date() const {
    if (auto p = as<foundation::Date>()) return *p;
    return std::nullopt;
}
const Array* Value::array() const { return as<foundation::Array>(); }
const Dictionary* Value::dictionary() const { return as<foundation::Dictionary>(); }
std::optional<Color> Value::color() const {
    if (auto p = as<foundation::Color>()) return *p;
    return std::nullopt;
}
ImageRef Value::image() const {
    if (auto p = as<ImageRef>()) return *p;
    return nullptr;
}
std::optional<Point> Value::point() const {
    if (auto p = as<foundation::Point>()) return *p;
    return std::nullopt;
}
std::optional<Size> Value::size() const {
    if (auto p = as<foundation::Size>()) return *p;
    return std::nullopt;
}
std::optional<Rect> Value::rect() const {
    if (auto p = as<foundation::Rect>()) return *p;
    return std::nullopt;
}
EventRef Value::event() const {
    if (auto p = as<EventRef>()) return *p;
    return nullptr;
}
const Url* Value::url() const { return as<foundation::Url>(); }

// true gives 1.0. Integers beyond 2^53 may round in the conversion.
std::optional<double> Value::number() const {
    switch (kind()) {
    case Kind::Boolean: return *as<bool>() ? 1.0 : 0.0;
    case Kind::Integer: return static_cast<double>(*as<std::int64_t>());
    case Kind::Real: return *as<double>();
    default: return std::nullopt;
    }
}

// Booleans count as 0 or 1, so true == 1 holds while 2^53+1 == 2^53.0 does not. Two reals compare
// as doubles, so NaN equals nothing. Any other pair goes to the variant's equality, where
// differing kinds are unequal.
bool operator==(const Value& a, const Value& b) {
    if (a.isNumber() && b.isNumber()) {
        // Compare exactly: an integer is never equal to a real that only
        // rounds to it.
        auto ia = a.kind() == Value::Kind::Real ? std::nullopt
                  : a.kind() == Value::Kind::Boolean ? std::optional<std::int64_t>(*a.as<bool>() ? 1 : 0)
                                                     : a.integer();
        auto ib = b.kind() == Value::Kind::Real ? std::nullopt
                  : b.kind() == Value::Kind::Boolean ? std::optional<std::int64_t>(*b.as<bool>() ? 1 : 0)
                                                     : b.integer();
        if (ia && ib) return *ia == *ib;
        if (ia) return integerEqualsReal(*ia, *b.real());
        if (ib) return integerEqualsReal(*ib, *a.real());
        return *a.real() == *b.real();
    }
    return a.v_ == b.v_;
}

// The table is indexed by the enum's value, so its order must follow Value::Kind's declaration.
std::string_view kindName(Value::Kind kind) {
    static constexpr std::string_view kNames[] = {
        "null", "boolean", "integer", "real", "string", "data", "date", "array", "dictionary",
        "colour", "image", "point", "size", "rect", "event", "URL",
    };
    return kNames[static_cast<std::size_t>(kind)];
}

namespace {

// Integral reals below 1e15 in magnitude print with ".0", so 3.0 prints "3.0". Otherwise %g
// precision rises from 1 until strtod reads the same double back: 0.1 stops at "0.1", and 1e15 at
// "1e+15".
std::string formatReal(double d) {
    char buf[40];
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) {
        // Integral reals keep a ".0" so they read as reals, not integers.
        std::snprintf(buf, sizeof buf, "%.1f", d);
        return buf;
    }
    // The shortest text that reads back as the same double.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, d);
        if (std::strtod(buf, nullptr) == d) break;
    }
    return buf;
}

// Only '"', '\\' and newline are escaped. Other control bytes are copied raw.
void quote(std::string& out, const std::string& s) {
    out += '"';
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    out += '"';
}

// Appends a one-line form such as {"a": [1, 2.5]}. Dates print as Unix time, data prints as its
// byte count, and arrays and dictionaries recurse in element order.
void describeInto(std::string& out, const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Null: out += "null"; break;
    case Value::Kind::Boolean: out += *v.boolean() ? "true" : "false"; break;
    case Value::Kind::Integer: out += std::to_string(*v.integer()); break;
    case Value::Kind::Real: out += formatReal(*v.real()); break;
    case Value::Kind::String: quote(out, *v.string()); break;
    case Value::Kind::Data: out += "<" + std::to_string(v.data()->size()) + " bytes>"; break;
    case Value::Kind::Date: out += "date(" + formatReal(v.date()->unixTime()) + ")"; break;
    case Value::Kind::Array: {
        out += '[';
        bool first = true;
        for (const auto& e : *v.array()) {
            if (!first) out += ", ";
            first = false;
            describeInto(out, e);
        }
        out += ']';
        break;
    }
    case Value::Kind::Dictionary: {
        out += '{';
        bool first = true;
        for (const auto& [k, e] : *v.dictionary()) {
            if (!first) out += ", ";
            first = false;
            quote(out, k);
            out += ": ";
            describeInto(out, e);
        }
        out += '}';
        break;
    }
    case Value::Kind::Color: {
        auto c = *v.color();
        out += "colour(" + formatReal(c.red) + ", " + formatReal(c.green) + ", " + formatReal(c.blue) +
               ", " + formatReal(c.alpha) + ")";
        break;
    }
    case Value::Kind::Image: {
        auto i = v.image();
        out += i ? "image(" + std::to_string(i->pixelsWide()) + "x" + std::to_string(i->pixelsHigh()) + ")"
                 : "image(none)";
        break;
    }
    case Value::Kind::Point: out += "point(" + formatReal(v.point()->x) + ", " + formatReal(v.point()->y) + ")"; break;
    case Value::Kind::Size:
        out += "size(" + formatReal(v.size()->width) + ", " + formatReal(v.size()->height) + ")";
        break;
    case Value::Kind::Rect: {
        auto r = *v.rect();
        out += "rect(" + formatReal(r.origin.x) + ", " + formatReal(r.origin.y) + ", " + formatReal(r.size.width) +
               ", " + formatReal(r.size.height) + ")";
        break;
    }
    // A null event prints as event(0).
    case Value::Kind::Event: out += "event(" + std::to_string(v.event() ? v.event()->type : 0) + ")"; break;
    case Value::Kind::Url: out += "url(" + v.url()->string + ")"; break;
    }
}

}  // namespace

std::string describe(const Value& value) {
    std::string out;
    describeInto(out, value);
    return out;
}

std::ostream& operator<<(std::ostream& out, const Value& value) { return out << describe(value); }

}  // namespace ov::foundation
