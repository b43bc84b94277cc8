/*
 * Turns fuzzer bytes into Value trees, and Value trees back into such bytes, for RequestsFuzz to
 * read and Seeds to write. ByteReader hands out single bytes, little-endian words, doubles by bit
 * pattern and length-prefixed text, and past the end it yields zeros instead of failing. readValue
 * and readDictionary call each other, a tag byte choosing the kind, and stop nesting at depth 8.
 * writeValue and writeDictionary emit the same layout, capping counts at 8 and text at 255 bytes,
 * and encode a listed key as its index in kKeys.
 */
#include "fuzz/ValueBytes.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "controller/ProtocolKeys.h"

namespace ov::fuzz {

using foundation::Value;
using Kind = Value::Kind;

namespace {

// At this depth an array or dictionary tag reads as null, which bounds recursion whatever the
// input.
constexpr int kMaximumDepth = 8;
// Counts are read as a byte modulo 9, giving 0 to 8 entries; the writers cap at 8 to match.
constexpr std::uint8_t kMaximumCount = 8;
// Marks a key written out as text. Any byte at or above kKeyCount reads that way, and 255 is one
// of them.
constexpr std::uint8_t kLiteralKey = 255;

// Keys the controller reads, so a one-byte mutation can reach each.
const std::string_view kKeys[] = {
    ProtocolKey::ApplicationPreferences, ProtocolKey::ApplicationShouldTerminate, ProtocolKey::HideMouse,
    ProtocolKey::WindowLevel, ProtocolKey::WindowFullscreen, ProtocolKey::WindowFrame,
    ProtocolKey::ParametersWindowVisible, ProtocolKey::ParametersWindowTitle, ProtocolKey::WindowTitle,
    ProtocolKey::WindowHasShadow, ProtocolKey::WindowOpaque, ProtocolKey::WindowBackgroundColor,
    ProtocolKey::WindowIgnoresMouseEvents, "x", "y", "w", "h", "animate", "", "a",
};
// There are 20 keys, so key bytes 0 to 19 pick a listed key and every other byte starts literal
// text.
constexpr std::size_t kKeyCount = std::size(kKeys);

// An image that has only a pixel size, which is all readValue needs to build an image value.
struct Swatch : foundation::Image {
    Swatch(int w, int h) : w(w), h(h) {}
    int pixelsWide() const override { return w; }
    int pixelsHigh() const override { return h; }
    int w, h;
};

// A listed index returns its key. Any other byte is followed by a length byte and the text, so
// 255, 1, 'q' reads as "q".
std::string readKey(ByteReader& reader) {
    std::uint8_t k = reader.byte();
    if (k < kKeyCount) return std::string(kKeys[k]);
    return reader.text();
}

// Least significant byte first, matching ByteReader::word.
void putWord(std::uint64_t word, std::vector<std::uint8_t>& out) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
}

// Copies the double's bits, so NaN payloads, -0 and infinities come back unchanged.
void putReal(double d, std::vector<std::uint8_t>& out) {
    std::uint64_t word;
    std::memcpy(&word, &d, sizeof word);
    putWord(word, out);
}

// Strings over 255 bytes are cut to 255, the most a length byte can count.
void putText(const std::string& s, std::vector<std::uint8_t>& out) {
    std::size_t n = std::min<std::size_t>(s.size(), 255);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
}

// A key found in kKeys takes one byte. Any other key takes kLiteralKey, a length byte and up to
// 255 bytes of text.
void putKey(const std::string& key, std::vector<std::uint8_t>& out) {
    auto known = std::find(std::begin(kKeys), std::end(kKeys), key);
    if (known != std::end(kKeys)) {
        out.push_back(static_cast<std::uint8_t>(known - std::begin(kKeys)));
        return;
    }
    out.push_back(kLiteralKey);
    putText(key, out);
}

}  // namespace

// Returns zero once the input is used up, which is what makes truncated input read as zeros; at_
// never moves past the end.
std::uint8_t ByteReader::byte() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }

// Reads eight bytes, the first one lowest. With only 0x01 0x02 left, the word is 0x0201 and the
// missing six bytes count as zero.
std::uint64_t ByteReader::word() {
    std::uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w |= std::uint64_t(byte()) << (8 * i);
    return w;
}

// Reinterprets the word's bits, so any 64-bit pattern can come out, NaN and infinities included.
double ByteReader::real() {
    std::uint64_t w = word();
    double d;
    std::memcpy(&d, &w, sizeof d);
    return d;
}

// The length is limited to what remains: a length byte of 10 with 3 bytes left gives a 3-byte
// string and leaves the reader at the end. The inner min keeps the subtraction from wrapping.
std::string ByteReader::text() {
    std::size_t n = std::min<std::size_t>(byte(), bytes_.size() - std::min(at_, bytes_.size()));
    std::string s(reinterpret_cast<const char*>(bytes_.data()) + at_, n);
    at_ += n;
    return s;
}

// Each entry is a key, then a value one level deeper. The loop also stops at the end of input, so
// fewer than count entries may be read.
foundation::Dictionary readDictionary(ByteReader& reader, int depth) {
    foundation::Dictionary d;
    int count = reader.byte() % (kMaximumCount + 1);
    for (int i = 0; i < count && !reader.atEnd(); ++i) {
        std::string key = readKey(reader);
        d.set(key, readValue(reader, depth + 1));
    }
    return d;
}

Value readValue(ByteReader& reader, int depth) {
    // The tag byte, taken modulo 16, becomes the kind; writeValue writes the kind back as that
    // byte.
    auto kind = static_cast<Kind>(reader.byte() % 16);
    // The tag byte is consumed before this check, so a container that is too deep costs one byte
    // and reads as null.
    if (depth >= kMaximumDepth && (kind == Kind::Array || kind == Kind::Dictionary)) return Value();
    switch (kind) {
    case Kind::Null: return Value();
    case Kind::Boolean: return Value((reader.byte() & 1) != 0);
    case Kind::Integer: return Value(static_cast<std::int64_t>(reader.word()));
    case Kind::Real: return Value(reader.real());
    case Kind::String: return Value(reader.text());
    case Kind::Data: {
        std::string s = reader.text();
        return Value(foundation::Data(s.data(), s.size()));
    }
    case Kind::Date: return Value(foundation::Date{reader.real()});
    case Kind::Array: {
        foundation::Array a;
        // Elements are one level deeper. A count the remaining input cannot fill ends early at the
        // end of input.
        int count = reader.byte() % (kMaximumCount + 1);
        for (int i = 0; i < count && !reader.atEnd(); ++i) a.append(readValue(reader, depth + 1));
        return Value(a);
    }
    // readDictionary adds the level itself, so depth is passed on unchanged.
    case Kind::Dictionary: return Value(readDictionary(reader, depth));
    case Kind::Color: {
        foundation::Color c;
        c.red = reader.real(), c.green = reader.real(), c.blue = reader.real(), c.alpha = reader.real();
        return Value(c);
    }
    case Kind::Image: {
        // Each side is 0 to 16 pixels.
        int w = reader.byte() % 17, h = reader.byte() % 17;
        return Value(foundation::ImageRef(std::make_shared<Swatch>(w, h)));
    }
    case Kind::Point: {
        foundation::Point p;
        p.x = reader.real(), p.y = reader.real();
        return Value(p);
    }
    case Kind::Size: {
        foundation::Size s;
        s.width = reader.real(), s.height = reader.real();
        return Value(s);
    }
    case Kind::Rect: {
        foundation::Rect r;
        r.origin.x = reader.real(), r.origin.y = reader.real();
        r.size.width = reader.real(), r.size.height = reader.real();
        return Value(r);
    }
    case Kind::Event: {
        auto e = std::make_shared<foundation::Event>();
        e->type = reader.byte();
        // A braced list is evaluated left to right, so x is read before y.
        e->locationInWindow = {reader.real(), reader.real()};
        e->characters = reader.text();
        return Value(foundation::EventRef(e));
    }
    case Kind::Url: return Value(foundation::Url{reader.text()});
    }
    // Reached only for a kind that none of the cases names.
    return Value();
}

// The count byte comes first so readDictionary reads back exactly n entries, taken in the
// dictionary's iteration order.
void writeDictionary(const foundation::Dictionary& dictionary, std::vector<std::uint8_t>& out) {
    std::size_t n = std::min<std::size_t>(dictionary.size(), kMaximumCount);
    out.push_back(static_cast<std::uint8_t>(n));
    std::size_t i = 0;
    for (const auto& [key, value] : dictionary) {
        // The check runs before writing, so with nine entries the ninth is dropped.
        if (i++ == n) break;
        putKey(key, out);
        writeValue(value, out);
    }
}

void writeValue(const Value& value, std::vector<std::uint8_t>& out) {
    // The kind goes out as the tag byte that readValue takes modulo 16.
    out.push_back(static_cast<std::uint8_t>(value.kind()));
    switch (value.kind()) {
    case Kind::Null: break;
    case Kind::Boolean: out.push_back(*value.boolean() ? 1 : 0); break;
    // The cast keeps the two's-complement bits, so -1 writes as eight 0xFF bytes and reads back as
    // -1.
    case Kind::Integer: putWord(static_cast<std::uint64_t>(*value.integer()), out); break;
    case Kind::Real: putReal(*value.real(), out); break;
    case Kind::String: putText(*value.string(), out); break;
    case Kind::Data: {
        const auto& d = *value.data();
        // Data shares the String layout, so it too is cut to 255 bytes.
        putText(std::string(reinterpret_cast<const char*>(d.data()), d.size()), out);
        break;
    }
    case Kind::Date: putReal(value.date()->sinceReferenceDate, out); break;
    case Kind::Array: {
        const auto& a = *value.array();
        // Only the first 8 elements are written, matching the count byte.
        std::size_t n = std::min<std::size_t>(a.size(), kMaximumCount);
        out.push_back(static_cast<std::uint8_t>(n));
        for (std::size_t i = 0; i < n; ++i) writeValue(a[i], out);
        break;
    }
    case Kind::Dictionary: writeDictionary(*value.dictionary(), out); break;
    case Kind::Color: {
        auto c = *value.color();
        for (double d : {c.red, c.green, c.blue, c.alpha}) putReal(d, out);
        break;
    }
    case Kind::Image:
        // Sizes are written modulo 17, as readValue reads them, so a 20-pixel side comes back as
        // 3.
        out.push_back(static_cast<std::uint8_t>(value.image()->pixelsWide() % 17));
        out.push_back(static_cast<std::uint8_t>(value.image()->pixelsHigh() % 17));
        break;
    case Kind::Point: putReal(value.point()->x, out), putReal(value.point()->y, out); break;
    case Kind::Size: putReal(value.size()->width, out), putReal(value.size()->height, out); break;
    case Kind::Rect: {
        auto r = *value.rect();
        for (double d : {r.origin.x, r.origin.y, r.size.width, r.size.height}) putReal(d, out);
        break;
    }
    case Kind::Event: {
        auto e = value.event();
        out.push_back(static_cast<std::uint8_t>(e->type));
        putReal(e->locationInWindow.x, out), putReal(e->locationInWindow.y, out);
        putText(e->characters, out);
        break;
    }
    case Kind::Url: putText(value.url()->string, out); break;
    }
}

}  // namespace ov::fuzz
