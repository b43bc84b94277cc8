#include "foundation/PropertyList.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace ov::foundation {

namespace {

// Deep enough for any real composition, shallow enough for our own recursion.
constexpr int kMaxDepth = 512;

struct PlistDeleter {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

std::optional<Value> fromPlist(plist_t node, int depth, std::string& error) {
    if (depth > kMaxDepth) {
        error = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
        return std::nullopt;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT:
    case PLIST_UID: {
        std::uint64_t u = 0;
        if (plist_get_node_type(node) == PLIST_UINT) plist_get_uint_val(node, &u);
        else plist_get_uid_val(node, &u);
        // Stored as 64 bits whatever the sign: negative integers come back as
        // their two's complement.
        return Value(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING: {
        // The pointer accessor, unlike the copying one, does not assert on
        // embedded NULs.
        std::uint64_t length = 0;
        const char* s = plist_get_string_ptr(node, &length);
        return Value(s ? std::string(s, length) : std::string());
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        std::uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        Value v(Data(bytes, bytes ? length : 0));
        std::free(bytes);
        return v;
    }
    case PLIST_DATE: {
        std::int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // Before the epoch the library truncates toward zero and hands the
        // fraction back without its sign.
        double fraction = static_cast<double>(usec) / 1e6;
        return Value(Date{sec < 0 ? sec - fraction : sec + fraction});
    }
    case PLIST_ARRAY: {
        Array array;
        std::uint32_t n = plist_array_get_size(node);
        array.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            plist_t item = plist_array_get_item(node, i);
            if (!item) {
                error = "array item missing";
                return std::nullopt;
            }
            auto v = fromPlist(item, depth + 1, error);
            if (!v) return std::nullopt;
            array.append(std::move(*v));
        }
        return Value(std::move(array));
    }
    case PLIST_DICT: {
        Dictionary dict;
        dict.reserve(plist_dict_get_size(node));
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        if (!it) return Value(std::move(dict));
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (!item || !key) {
                std::free(key);
                if (item) error = "dictionary entry without a key";
                if (item) {
                    std::free(it);
                    return std::nullopt;
                }
                break;
            }
            auto v = fromPlist(item, depth + 1, error);
            if (!v) {
                std::free(key);
                std::free(it);
                return std::nullopt;
            }
            dict.set(key, std::move(*v));
            std::free(key);
        }
        std::free(it);
        return Value(std::move(dict));
    }
    case PLIST_NONE:
    default:
        error = "unknown node type";
        return std::nullopt;
    }
}

std::uint64_t readBigEndian(const std::uint8_t* p, unsigned n) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// libplist 2.2 aborts the process (an assert) when it reads a dictionary key
// whose UTF-16 text holds U+0000. Walk the binary format's object table, which
// the format lays out for random access, and refuse such strings and any
// table that points outside the file before libplist sees them.
bool binaryStringsSafe(std::span<const std::uint8_t> b) {
    constexpr std::size_t kHeader = 8, kTrailer = 32;
    if (b.size() < kHeader + kTrailer) return true;  // libplist refuses these itself
    const std::uint8_t* t = b.data() + b.size() - kTrailer;
    unsigned offsetSize = t[6];
    std::uint64_t objects = readBigEndian(t + 8, 8), table = readBigEndian(t + 24, 8);
    std::uint64_t end = b.size() - kTrailer;
    if (offsetSize < 1 || offsetSize > 8 || table > end || objects > (end - table) / offsetSize) return false;
    for (std::uint64_t i = 0; i < objects; ++i) {
        std::uint64_t at = readBigEndian(b.data() + table + i * offsetSize, offsetSize);
        if (at < kHeader || at >= end) return false;
        std::uint8_t marker = b[at];
        if ((marker >> 4) != 0x6) continue;  // only UTF-16 strings
        std::uint64_t count = marker & 0xf, p = at + 1;
        if (count == 0xf) {
            if (p >= end || (b[p] >> 4) != 0x1 || (b[p] & 0xf) > 3) return false;
            unsigned n = 1u << (b[p] & 0xf);
            if (p + 1 + n > end) return false;
            count = readBigEndian(b.data() + p + 1, n);
            p += 1 + n;
        }
        if (count > (end - p) / 2) return false;
        for (std::uint64_t j = 0; j < count; ++j) {
            if (b[p + 2 * j] == 0 && b[p + 2 * j + 1] == 0) return false;
        }
    }
    return true;
}

// libplist's readers recurse once per nesting level; refuse what would take
// them too deep before handing the bytes over. Counting opening tags is an
// over-estimate for XML (it counts siblings too), so only depth is tracked.
bool xmlNestingWithinLimit(std::span<const std::uint8_t> bytes) {
    int depth = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] != '<') continue;
        std::string_view rest(reinterpret_cast<const char*>(bytes.data()) + i + 1, bytes.size() - i - 1);
        bool closing = rest.starts_with('/');
        if (closing) rest.remove_prefix(1);
        bool container = rest.starts_with("array") || rest.starts_with("dict");
        if (!container) continue;
        // "<array/>" and "<dict/>" open nothing.
        auto end = rest.find('>');
        bool selfClosing = end != std::string_view::npos && end > 0 && rest[end - 1] == '/';
        if (closing) {
            --depth;
        } else if (!selfClosing && ++depth > kMaxDepth) {
            return false;
        }
    }
    return true;
}

plist_t toPlist(const Value& v, const std::string& path, std::string& error) {
    auto refuse = [&](std::string_view why) -> plist_t {
        error = std::string(why) + (path.empty() ? "" : " at " + path);
        return nullptr;
    };
    switch (v.kind()) {
    case Value::Kind::Boolean: return plist_new_bool(*v.boolean() ? 1 : 0);
    case Value::Kind::Integer: return plist_new_uint(static_cast<std::uint64_t>(*v.integer()));
    case Value::Kind::Real: return plist_new_real(*v.real());
    case Value::Kind::String:
        if (v.string()->find('\0') != std::string::npos) return refuse("string holds a NUL byte");
        return plist_new_string(v.string()->c_str());
    case Value::Kind::Data:
        return plist_new_data(reinterpret_cast<const char*>(v.data()->data()), v.data()->size());
    case Value::Kind::Date: {
        double t = v.date()->sinceReferenceDate;
        double sec = std::floor(t);
        if (!std::isfinite(t) || sec < std::numeric_limits<std::int32_t>::min() ||
            sec > std::numeric_limits<std::int32_t>::max())
            return refuse("date out of range");
        auto usec = static_cast<std::int32_t>(std::lround((t - sec) * 1e6));
        if (usec == 1000000) {
            usec = 0;
            sec += 1;
        }
        return plist_new_date(static_cast<std::int32_t>(sec), usec);
    }
    case Value::Kind::Array: {
        plist_t array = plist_new_array();
        std::size_t i = 0;
        for (const auto& item : *v.array()) {
            plist_t child = toPlist(item, path + "[" + std::to_string(i++) + "]", error);
            if (!child) {
                plist_free(array);
                return nullptr;
            }
            plist_array_append_item(array, child);
        }
        return array;
    }
    case Value::Kind::Dictionary: {
        plist_t dict = plist_new_dict();
        for (const auto& [key, item] : *v.dictionary()) {
            if (key.find('\0') != std::string::npos) {
                plist_free(dict);
                return refuse("key holds a NUL byte");
            }
            plist_t child = toPlist(item, path.empty() ? key : path + "." + key, error);
            if (!child) {
                plist_free(dict);
                return nullptr;
            }
            plist_dict_set_item(dict, key.c_str(), child);
        }
        return dict;
    }
    default:
        return refuse(std::string("a ") + std::string(kindName(v.kind())) + " has no property-list form");
    }
}

}  // namespace

PropertyListReadResult readPropertyList(std::span<const std::uint8_t> bytes) {
    PropertyListReadResult result;
    if (bytes.empty()) {
        result.error = "empty data";
        return result;
    }
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        result.error = "larger than 4 GiB";
        return result;
    }
    auto length = static_cast<std::uint32_t>(bytes.size());
    const char* text = reinterpret_cast<const char*>(bytes.data());
    plist_t raw = nullptr;
    if (plist_is_binary(text, length)) {
        result.format = PropertyListFormat::Binary;
        if (!binaryStringsSafe(bytes)) {
            result.error = "malformed binary property list (bad object table or a NUL in UTF-16 text)";
            return result;
        }
        plist_from_bin(text, length, &raw);
    } else {
        result.format = PropertyListFormat::Xml;
        if (!xmlNestingWithinLimit(bytes)) {
            result.error = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
            return result;
        }
        plist_from_xml(text, length, &raw);
    }
    PlistPtr root(raw);
    if (!root) {
        result.error = result.format == PropertyListFormat::Binary ? "malformed binary property list"
                                                                   : "not a property list";
        return result;
    }
    result.value = fromPlist(root.get(), 0, result.error);
    return result;
}

std::optional<std::vector<std::uint8_t>> writePropertyList(const Value& value, PropertyListFormat format,
                                                           std::string* error) {
    std::string why;
    PlistPtr root(toPlist(value, "", why));
    if (!root) {
        if (error) *error = why;
        return std::nullopt;
    }
    char* out = nullptr;
    std::uint32_t length = 0;
    if (format == PropertyListFormat::Xml) plist_to_xml(root.get(), &out, &length);
    else plist_to_bin(root.get(), &out, &length);
    if (!out) {
        if (error) *error = "libplist could not serialise the value";
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(out, out + length);
    if (format == PropertyListFormat::Xml) plist_to_xml_free(out);
    else plist_to_bin_free(out);
    return bytes;
}

bool hasPropertyListForm(const Value& value, std::string* why) {
    std::string error;
    PlistPtr root(toPlist(value, "", error));
    if (!root && why) *why = error;
    return root != nullptr;
}

}  // namespace ov::foundation
