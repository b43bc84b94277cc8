/*
 * Converts between JSON text and foundation::Value, using json-glib for parsing and a hand-written
 * writer for output. parseJson first scans the text's nesting depth with jsonDepth and refuses
 * deep text before json-glib sees it. It then parses, converts the root recursively with
 * valueFromJson, and turns a json-glib failure into a JsonError with a line number through
 * errorFrom. toJson walks a Value recursively through append, which writes compact text with no
 * whitespace.
 */
#include "composition/Json.h"

#include <json-glib/json-glib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace ov::composition {

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;

namespace {

// JSON integers become 64-bit integers and numbers with a fraction or exponent become doubles, so
// 1 and 1.0 give different kinds. Value types it does not know map to a null Value.
Value valueFromJson(JsonNode* node) {
    switch (JSON_NODE_TYPE(node)) {
    case JSON_NODE_OBJECT: {
        Dictionary d;
        JsonObject* object = json_node_get_object(node);
        // The list itself is freed below; the names it points at belong to the object and are not
        // freed.
        GList* names = json_object_get_members(object);  // in the text's order
        for (GList* l = names; l; l = l->next) {
            const char* name = static_cast<const char*>(l->data);
            d.set(name, valueFromJson(json_object_get_member(object, name)));
        }
        g_list_free(names);
        return d;
    }
    case JSON_NODE_ARRAY: {
        Array a;
        JsonArray* array = json_node_get_array(node);
        for (guint i = 0; i < json_array_get_length(array); ++i) a.append(valueFromJson(json_array_get_element(array, i)));
        return a;
    }
    case JSON_NODE_VALUE: {
        GType type = json_node_get_value_type(node);
        if (type == G_TYPE_BOOLEAN) return static_cast<bool>(json_node_get_boolean(node));
        if (type == G_TYPE_INT64) return static_cast<std::int64_t>(json_node_get_int(node));
        if (type == G_TYPE_DOUBLE) return json_node_get_double(node);
        if (type == G_TYPE_STRING) return std::string(json_node_get_string(node));
        return Value();
    }
    case JSON_NODE_NULL: return Value();
    }
    return Value();
}

// The deepest nesting of arrays and objects, strings skipped; stops counting
// past `limit`.
int jsonDepth(std::string_view json, int limit) {
    int depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        char c = json[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit) return deepest;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// json-glib's messages begin "<data>:LINE:COLUMN: Parse error: ".
JsonError errorFrom(const GError* gerror) {
    std::string message = gerror ? gerror->message : "not JSON";
    JsonError out{JsonError::Kind::Syntax, message, 0};
    std::string_view m = message;
    if (!m.starts_with("<data>:")) return out;
    m.remove_prefix(7);
    int line = 0;
    auto [end, ec] = std::from_chars(m.data(), m.data() + m.size(), line);
    if (ec != std::errc() || end == m.data() + m.size() || *end != ':') return out;
    m.remove_prefix(static_cast<std::size_t>(end - m.data()) + 1);
    auto space = m.find(": ");
    if (space == std::string_view::npos) return out;
    m.remove_prefix(space + 2);
    if (m.starts_with("Parse error: ")) m.remove_prefix(13);
    return {JsonError::Kind::Syntax, std::string(m), line};
}

void appendString(std::string& out, std::string_view s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

// std::to_chars writes the shortest text that reads back as the same double, so 0.1 gives "0.1"
// and 2.0 gives "2". 32 bytes hold any such form.
void appendNumber(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, end);
}

void appendNumbers(std::string& out, std::initializer_list<double> numbers) {
    out += '[';
    bool first = true;
    for (double d : numbers) {
        if (!first) out += ',';
        first = false;
        appendNumber(out, d);
    }
    out += ']';
}

// A Color is written as [r,g,b,a], a Rect as [x,y,width,height] and a Url as its text. Dictionary
// members are written in the dictionary's iteration order.
void append(std::string& out, const Value& v) {
    using K = Value::Kind;
    switch (v.kind()) {
    case K::Boolean: out += *v.boolean() ? "true" : "false"; return;
    case K::Integer: out += std::to_string(*v.integer()); return;
    case K::Real: appendNumber(out, *v.real()); return;
    case K::String: appendString(out, *v.string()); return;
    case K::Url: appendString(out, v.url()->string); return;
    case K::Color: {
        auto c = *v.color();
        appendNumbers(out, {c.red, c.green, c.blue, c.alpha});
        return;
    }
    case K::Point: appendNumbers(out, {v.point()->x, v.point()->y}); return;
    case K::Size: appendNumbers(out, {v.size()->width, v.size()->height}); return;
    case K::Rect: {
        auto r = *v.rect();
        appendNumbers(out, {r.origin.x, r.origin.y, r.size.width, r.size.height});
        return;
    }
    case K::Array: {
        out += '[';
        bool first = true;
        for (const auto& e : *v.array()) {
            if (!first) out += ',';
            first = false;
            append(out, e);
        }
        out += ']';
        return;
    }
    case K::Dictionary: {
        out += '{';
        bool first = true;
        for (const auto& [key, e] : *v.dictionary()) {
            if (!first) out += ',';
            first = false;
            appendString(out, key);
            out += ':';
            append(out, e);
        }
        out += '}';
        return;
    }
    case K::Null:
    case K::Data:
    case K::Date:
    case K::Image:
    case K::Event: out += "null"; return;
    }
}

}  // namespace

// Every failure path leaves `out` empty, so the result is std::nullopt and `error` is filled in
// only when a pointer was given.
std::optional<Value> parseJson(std::string_view text, JsonError* error) {
    auto fail = [&](JsonError e) -> std::optional<Value> {
        if (error) *error = std::move(e);
        return std::nullopt;
    };
    if (jsonDepth(text, kMaxJsonDepth) > kMaxJsonDepth)
        return fail({JsonError::Kind::TooDeep, "arrays and objects nest deeper than " + std::to_string(kMaxJsonDepth) + " levels", 0});
    JsonParser* parser = json_parser_new();
    GError* gerror = nullptr;
    std::optional<Value> out;
    if (json_parser_load_from_data(parser, text.data(), static_cast<gssize>(text.size()), &gerror)) {
        // A successful parse can still have no root node; that case is reported as Kind::Empty.
        if (JsonNode* root = json_parser_get_root(parser)) out = valueFromJson(root);
        else fail({JsonError::Kind::Empty, "empty", 0});
    } else {
        fail(errorFrom(gerror));
    }
    // Freed only after errorFrom has copied the message into a std::string.
    if (gerror) g_error_free(gerror);
    g_object_unref(parser);
    return out;
}

// Has no failure path: values with no JSON form are written as null inside append.
std::string toJson(const Value& value) {
    std::string out;
    append(out, value);
    return out;
}

}  // namespace ov::composition
