#include "foundation/PropertyList.h"

#include <locale.h>
#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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
        // fraction back without its sign (lost entirely in the second just
        // before the epoch).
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

// Objects a binary property list may expand to: references let a small file
// name one subtree many times, and the library builds every copy.
constexpr std::uint64_t kMaxExpandedObjects = std::uint64_t{1} << 21;

// libplist 2.2 builds binary trees recursively, copying shared subtrees, and
// aborts the process (an assert) on dictionary keys whose UTF-16 text holds
// U+0000. The format lays its objects out for random access, so walk the
// object graph first and refuse what would hurt: references outside the
// table, cycles, nesting past kMaxDepth, expansion past kMaxExpandedObjects,
// and NULs in text. Returns the reason, or an empty string.
std::string binaryHazard(std::span<const std::uint8_t> b) {
    constexpr std::size_t kHeader = 8, kTrailer = 32;
    if (b.size() < kHeader + kTrailer) return {};  // libplist refuses these itself
    const std::uint8_t* t = b.data() + b.size() - kTrailer;
    const unsigned offsetSize = t[6], refSize = t[7];
    const std::uint64_t objects = readBigEndian(t + 8, 8), top = readBigEndian(t + 16, 8),
                        table = readBigEndian(t + 24, 8);
    const std::uint64_t end = b.size() - kTrailer;
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || table > end ||
        objects > (end - table) / offsetSize || top >= objects)
        return "malformed binary property list (bad trailer)";

    struct Object {
        std::uint64_t refs = 0;      // where its references start
        std::uint64_t refCount = 0;  // how many
    };
    std::vector<Object> info(objects);
    for (std::uint64_t i = 0; i < objects; ++i) {
        std::uint64_t at = readBigEndian(b.data() + table + i * offsetSize, offsetSize);
        if (at < kHeader || at >= end) return "malformed binary property list (bad object offset)";
        const unsigned type = b[at] >> 4;
        std::uint64_t count = b[at] & 0xf, p = at + 1;
        const bool counted = type == 0x4 || type == 0x5 || type == 0x6 || type == 0xA || type == 0xC || type == 0xD;
        if (counted && count == 0xf) {
            if (p >= end || (b[p] >> 4) != 0x1 || (b[p] & 0xf) > 3) return "malformed binary property list (bad length)";
            unsigned n = 1u << (b[p] & 0xf);
            if (p + 1 + n > end) return "malformed binary property list (bad length)";
            count = readBigEndian(b.data() + p + 1, n);
            p += 1 + n;
        }
        if (type == 0x6) {
            if (count > (end - p) / 2) return "malformed binary property list (bad length)";
            for (std::uint64_t j = 0; j < count; ++j) {
                if (b[p + 2 * j] == 0 && b[p + 2 * j + 1] == 0)
                    return "malformed binary property list (a NUL in UTF-16 text)";
            }
        } else if (type == 0x5) {
            // The library reads these up to their first NUL and drops the
            // rest without a word ("a.out -> b.in\0" would read as valid).
            if (count > end - p) return "malformed binary property list (bad length)";
            if (std::memchr(b.data() + p, 0, count)) return "malformed binary property list (a NUL in text)";
        } else if (type == 0xA || type == 0xC || type == 0xD) {
            std::uint64_t refs = type == 0xD ? count * 2 : count;
            if (count > end || refs > (end - p) / refSize) return "malformed binary property list (bad length)";
            info[i] = {p, refs};
        }
    }

    // Depth-first over the references without recursion, memoising each
    // object's depth and expanded size.
    enum : std::uint8_t { Unseen, Open, Done };
    std::vector<std::uint8_t> state(objects, Unseen);
    std::vector<std::uint32_t> depth(objects, 0);
    std::vector<std::uint64_t> size(objects, 0);
    struct Frame {
        std::uint64_t object, next;
    };
    std::vector<Frame> stack{{top, 0}};
    state[top] = Open;
    while (!stack.empty()) {
        Frame& f = stack.back();
        const Object& o = info[f.object];
        if (f.next < o.refCount) {
            std::uint64_t child = readBigEndian(b.data() + o.refs + f.next * refSize, refSize);
            ++f.next;
            if (child >= objects) return "malformed binary property list (bad reference)";
            if (state[child] == Open) return "malformed binary property list (reference cycle)";
            if (state[child] == Unseen) {
                if (stack.size() > static_cast<std::size_t>(kMaxDepth))
                    return "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
                state[child] = Open;
                stack.push_back({child, 0});
            }
            continue;
        }
        std::uint32_t d = 1;
        std::uint64_t n = 1;
        for (std::uint64_t j = 0; j < o.refCount; ++j) {
            std::uint64_t child = readBigEndian(b.data() + o.refs + j * refSize, refSize);
            d = std::max(d, depth[child] + 1);
            n = std::min(kMaxExpandedObjects + 1, n + size[child]);
        }
        if (d > static_cast<std::uint32_t>(kMaxDepth)) return "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
        if (n > kMaxExpandedObjects) return "property list expands to more than " + std::to_string(kMaxExpandedObjects) + " objects";
        depth[f.object] = d;
        size[f.object] = n;
        state[f.object] = Done;
        stack.pop_back();
    }
    return {};
}

// The XML reader is iterative but freeing its tree is not: refuse nesting
// past kMaxDepth. Comments, CDATA, processing instructions and the document
// type are skipped as the reader skips them, so tags inside them do not count.
bool xmlNestingWithinLimit(std::span<const std::uint8_t> bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto skipPast = [&](std::size_t from, std::string_view terminator) {
        auto at = text.find(terminator, from);
        return at == std::string_view::npos ? text.size() : at + terminator.size();
    };
    int depth = 0;
    std::size_t i = 0;
    while ((i = text.find('<', i)) != std::string_view::npos) {
        std::string_view rest = text.substr(i + 1);
        if (rest.starts_with("!--")) {
            i = skipPast(i + 4, "-->");
        } else if (rest.starts_with("![CDATA[")) {
            i = skipPast(i + 9, "]]>");
        } else if (rest.starts_with("?")) {
            i = skipPast(i + 2, "?>");
        } else if (rest.starts_with("!")) {
            // A document type may hold an internal subset in brackets.
            auto close = text.find('>', i);
            auto bracket = text.find('[', i);
            i = bracket < close ? skipPast(skipPast(bracket, "]"), ">") : (close == std::string_view::npos ? text.size() : close + 1);
        } else {
            auto close = text.find('>', i);
            if (close == std::string_view::npos) break;
            std::string_view tag = text.substr(i + 1, close - i - 1);
            bool closing = tag.starts_with('/');
            if (closing) tag.remove_prefix(1);
            if (tag.starts_with("array") || tag.starts_with("dict")) {
                if (closing) {
                    if (--depth < 0) return false;
                } else if (!tag.ends_with('/') && ++depth > kMaxDepth) {
                    return false;
                }
            }
            i = close + 1;
        }
    }
    return true;
}

// libplist reads and writes XML reals with the C library's number functions,
// which follow the locale; a desktop locale with a decimal comma would turn
// 0.5 into 0. Run those calls in the "C" locale on this thread only.
class CNumericLocale {
public:
    CNumericLocale() : previous_(::uselocale(cLocale())) {}
    ~CNumericLocale() { ::uselocale(previous_); }
    CNumericLocale(const CNumericLocale&) = delete;
    CNumericLocale& operator=(const CNumericLocale&) = delete;

private:
    static locale_t cLocale() {
        static locale_t c = ::newlocale(LC_NUMERIC_MASK, "C", ::duplocale(LC_GLOBAL_LOCALE));
        return c;
    }
    locale_t previous_;
};

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates
// or code points past U+10FFFF. libplist's binary writer silently cuts a
// string at the first byte that is not, and its XML writer copies it out.
bool isUtf8(std::string_view text) {
    std::size_t i = 0, n = text.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : -1;
        if (more < 0 || c > 0xF4 || i + static_cast<std::size_t>(more) >= n) return false;
        std::uint32_t point = c & (0x3F >> more);
        for (int k = 1; k <= more; ++k) {
            auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        if ((more == 2 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) ||
            (more == 3 && (point < 0x10000 || point > 0x10FFFF)))
            return false;
        i += static_cast<std::size_t>(more) + 1;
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
        if (!isUtf8(*v.string())) return refuse("string is not UTF-8");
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
            if (!isUtf8(key)) {
                plist_free(dict);
                return refuse("key is not UTF-8");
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
        if (std::string hazard = binaryHazard(bytes); !hazard.empty()) {
            result.error = hazard;
            return result;
        }
        plist_from_bin(text, length, &raw);
    } else {
        result.format = PropertyListFormat::Xml;
        if (!xmlNestingWithinLimit(bytes)) {
            result.error = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
            return result;
        }
        // libplist stops once the root value is read: a file cut inside its
        // closing tag would pass for a whole one.
        std::string_view whole(text, length);
        auto last = whole.find_last_not_of(" \t\r\n");
        if (last == std::string_view::npos || !whole.substr(0, last + 1).ends_with("</plist>")) {
            result.error = "the property list does not end with </plist> (a cut file?)";
            return result;
        }
        CNumericLocale c;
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
    if (format == PropertyListFormat::Xml) {
        CNumericLocale c;
        plist_to_xml(root.get(), &out, &length);
    } else {
        plist_to_bin(root.get(), &out, &length);
    }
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
