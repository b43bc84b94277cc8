/*
 * Parses an ISF shader: the JSON header in the leading comment becomes inputs, passes with their
 * buffers, and imported images, and the header is blanked out of the fragment code. parse finds
 * the comment and parses it. readHeader then reads inputs before passes, because size expressions
 * in passes refer to inputs by name, and it rejects any name shared among inputs, buffers and
 * imports. IsfInput maps each input onto a port declaration and port values back onto shader
 * values, and IsfSize evaluates buffer size expressions. The free functions at the end find
 * imported images and the companion vertex shader.
 */
#include "composition/IsfDocument.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>

#include "composition/Json.h"
#include "composition/Registry.h"
#include "foundation/Files.h"

namespace ov::composition {

namespace {

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;

// One row per ISF TYPE: the spelling in the header, the GLSL type the shader sees, and the port
// type the input is published as.
struct InputTypeRow {
    std::string_view name;
    IsfInputType type;
    std::string_view glsl;
    PortType port;
};
constexpr InputTypeRow kInputTypes[] = {
    {"event", IsfInputType::Event, "bool", PortType::Boolean},
    {"bool", IsfInputType::Bool, "bool", PortType::Boolean},
    {"long", IsfInputType::Long, "int", PortType::Index},
    {"float", IsfInputType::Float, "float", PortType::Number},
    {"point2D", IsfInputType::Point2D, "vec2", PortType::Structure},
    {"color", IsfInputType::Color, "vec4", PortType::Color},
    {"image", IsfInputType::Image, "sampler2D", PortType::Image},
    {"audio", IsfInputType::Audio, "sampler2D", PortType::Image},
    {"audioFFT", IsfInputType::AudioFFT, "sampler2D", PortType::Image},
};

const InputTypeRow& rowFor(IsfInputType type) {
    for (const auto& row : kInputTypes) {
        if (row.type == type) return row;
    }
    // A type without a row gets the first (event) row.
    return kInputTypes[0];
}

// Names the generated GLSL declares itself; an input or buffer may not take them.
constexpr std::string_view kReservedNames[] = {
    "TIME", "TIMEDELTA", "FRAMEINDEX", "DATE", "RENDERSIZE", "PASSINDEX", "main",
};

// A long without VALUES but with a range this small gets one menu item per value.
constexpr std::int64_t kMaximumSynthesisedChoices = 1024;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Header keys are upper case by convention; files in the wild also spell
// some in lower case ("persistent").
const Value* member(const Dictionary& d, std::string_view key) {
    // Exact match first; otherwise the first key equal ignoring case in the dictionary's iteration
    // order, so "persistent" finds PERSISTENT.
    if (const Value* exact = d.find(key)) return exact;
    for (const auto& [k, v] : d) {
        if (equalsIgnoringCase(k, key)) return &v;
    }
    return nullptr;
}

// Accepts a number, or a string that is a number in full: "0.5" gives 0.5, while "0.5x" and " 1"
// give none.
std::optional<double> numberOf(const Value& v) {
    if (auto n = v.number()) return n;
    if (const std::string* s = v.string()) {
        double x = 0;
        const char* end = s->data() + s->size();
        auto [p, ec] = std::from_chars(s->data(), end, x);
        if (ec == std::errc() && p == end) return x;
    }
    return std::nullopt;
}

// A missing value is false, a number is true when nonzero, and a string is true only for "true" or
// "yes" in any case, or "1"; every other value is false.
bool truthOf(const Value* v) {
    if (!v) return false;
    if (auto n = v->number()) return *n != 0;
    if (const std::string* s = v->string()) return equalsIgnoringCase(*s, "true") || equalsIgnoringCase(*s, "yes") || *s == "1";
    return false;
}

// Numbers print in shortest round-trip form, so 2 gives "2" and 1.5 gives "1.5"; a missing value
// or any other kind gives an empty string.
std::string stringOf(const Value* v) {
    if (!v) return {};
    if (const std::string* s = v->string()) return *s;
    if (auto n = v->number()) {
        char buf[32];
        auto [p, ec] = std::to_chars(buf, buf + sizeof buf, *n);
        return std::string(buf, p);
    }
    return {};
}

// Letters, digits and underscores, not starting with a digit, with no "gl_" prefix and no "__"
// anywhere.
bool isIdentifier(std::string_view name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    if (name.starts_with("gl_") || name.find("__") != std::string_view::npos) return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Empty when the path cannot be resolved, for instance a file that does not exist.
std::string realPath(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The 1-based line holding offset: one plus the newlines before it.
int lineOf(std::string_view text, std::size_t offset) {
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

// Parses the header; a syntax error names the file line it is on.
std::optional<Value> parseHeader(const std::string& json, int firstLine, const std::string& fileName, std::string& error) {
    JsonError why;
    auto out = parseJson(json, &why);
    if (out) return out;
    switch (why.kind) {
    case JsonError::Kind::Empty: error = fileName + ": the header comment is empty"; break;
    case JsonError::Kind::TooDeep: error = fileName + ": the header's " + why.message; break;
    case JsonError::Kind::Syntax:
        error = fileName + (why.line > 0 ? ":" + std::to_string(firstLine + why.line - 1) : "") +
                ": the header is not valid JSON: " + why.message;
        break;
    }
    return std::nullopt;
}

Value colorArray(const Value* v) {
    // Needs at least three entries; alpha defaults to 1 and non-numeric entries become 0, so [1,
    // "x", 0] gives [1, 0, 0, 1].
    if (!v || !v->array() || v->array()->size() < 3) return Value();
    Array out;
    for (std::size_t i = 0; i < 4; ++i) {
        double x = i < v->array()->size() ? numberOf((*v->array())[i]).value_or(0.0) : 1.0;
        out.append(x);
    }
    return out;
}

Value pointArray(const Value* v) {
    // The first two entries as numbers, with non-numbers as 0; fewer than two entries give null.
    if (!v || !v->array() || v->array()->size() < 2) return Value();
    return Array{numberOf((*v->array())[0]).value_or(0.0), numberOf((*v->array())[1]).value_or(0.0)};
}

// A number or a numeric string; anything else, including a missing value, is null.
Value numberValue(const Value* v) {
    if (!v) return Value();
    if (auto n = numberOf(*v)) return *n;
    return Value();
}

}  // namespace

// ---------------------------------------------------------------- IsfInput

std::string_view IsfInput::glslType() const { return rowFor(type).glsl; }

// key is the ISF NAME and name the LABEL; each type then fills its default and range.
PortDeclaration IsfInput::portDeclaration() const {
    PortDeclaration d{.key = name, .type = rowFor(type).port, .name = label};
    switch (type) {
    case IsfInputType::Float: {
        d.minimum = minimum.number();
        d.maximum = maximum.number();
        // Without a numeric DEFAULT the float starts at 0 moved into range: MIN 0.2 with MAX 1
        // gives 0.2, and MAX -1 with no MIN gives -1. A given DEFAULT is used as it is.
        double def = 0;
        if (auto n = defaultValue.number()) {
            def = *n;
        } else {
            if (d.maximum) def = std::min(def, *d.maximum);
            if (d.minimum) def = std::max(def, *d.minimum);
        }
        d.defaultValue = def;
        break;
    }
    case IsfInputType::Bool: d.defaultValue = truthOf(&defaultValue); break;
    case IsfInputType::Event: d.defaultValue = false; break;
    case IsfInputType::Long: {
        // Rounded to the nearest integer; a missing DEFAULT is 0.
        std::int64_t def = static_cast<std::int64_t>(std::llround(defaultValue.number().value_or(0.0)));
        if (values.empty()) {
            d.minimum = minimum.number();
            d.maximum = maximum.number();
            // Longs without VALUES keep MIN and MAX, but their default never goes below 0.
            d.defaultValue = std::max<std::int64_t>(def, 0);
            break;
        }
        // With VALUES the port holds a position, not a value: VALUES [10, 20, 30] with DEFAULT 20
        // gives default 1, range 0 to 2, and items from LABELS, or else "10", "20" and "30". A
        // DEFAULT that is not among the values selects position 0.
        auto at = std::find(values.begin(), values.end(), def);
        d.defaultValue = static_cast<std::int64_t>(at == values.end() ? 0 : at - values.begin());
        d.minimum = 0;
        d.maximum = static_cast<double>(values.size() - 1);
        for (std::size_t i = 0; i < values.size(); ++i)
            d.menuItems.push_back(i < labels.size() ? labels[i] : std::to_string(values[i]));
        break;
    }
    case IsfInputType::Color:
        // readInputs sets a colour DEFAULT through colorArray, which yields four numbers; without
        // one, the declaration has no default.
        if (const Array* c = defaultValue.array())
            d.defaultValue = foundation::Color{*(*c)[0].number(), *(*c)[1].number(), *(*c)[2].number(), *(*c)[3].number()};
        break;
    case IsfInputType::Point2D:
        // A point without a usable DEFAULT starts at (0, 0).
        d.defaultValue = defaultValue.array() ? defaultValue : Value(Array{0.0, 0.0});
        break;
    case IsfInputType::Image:
    case IsfInputType::Audio:
    case IsfInputType::AudioFFT: break;
    }
    return d;
}

Value IsfInput::shaderValue(const Value& portValue) const {
    // Only longs with VALUES translate. The port's position, clamped to the list, picks the value:
    // position 5 of [10, 20, 30] sends 30, and a non-integer port value sends 10.
    if (type != IsfInputType::Long || values.empty()) return portValue;
    auto index = portValue.integer().value_or(0);
    return values[static_cast<std::size_t>(std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(values.size()) - 1))];
}

// ---------------------------------------------------------------- IsfSize

int IsfSize::evaluate(int width, int height, int renderSize, std::span<const double> inputs) const {
    // Without an expression the buffer follows the render size.
    if (!expression_) return renderSize;
    // Up to 16 variables use this stack array; an expression with more uses the heap vector
    // instead.
    std::array<double, 16> slots{};
    std::vector<double> more;  // only for expressions with very many variables
    std::span<double> values(slots.data(), variables_.size());
    if (variables_.size() > slots.size()) {
        more.resize(variables_.size());
        values = more;
    }
    for (std::size_t i = 0; i < variables_.size(); ++i) {
        int v = variables_[i];
        // Each slot gets the width, the height, or the value of the input at its index; an index
        // past the given inputs reads 0.
        values[i] = v == kWidth ? width : v == kHeight ? height : static_cast<std::size_t>(v) < inputs.size() ? inputs[v] : 0.0;
    }
    double x = expression_->evaluate(values);
    // NaN or infinity gives 1; otherwise the result is floored and clamped to 1..kMaximum, so
    // "$WIDTH/2" at width 1001 gives 500.
    if (!std::isfinite(x)) return 1;
    return static_cast<int>(std::clamp(std::floor(x), 1.0, static_cast<double>(kMaximum)));
}

const std::string& IsfSize::text() const {
    // The text shown for a size that has no expression.
    static const std::string kRenderSize = "$WIDTH/$HEIGHT";
    return expression_ ? expression_->text() : kRenderSize;
}

// ---------------------------------------------------------------- IsfDocument

std::optional<IsfDocument> IsfDocument::parse(std::string_view fragment, std::string_view vertex,
                                              const std::string& fileName, std::string* error) {
    auto fail = [&](std::string why) -> std::optional<IsfDocument> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    std::size_t start = 0;
    // A UTF-8 byte order mark and leading whitespace may come before the header comment.
    if (fragment.starts_with("\xEF\xBB\xBF")) start = 3;
    while (start < fragment.size() && std::isspace(static_cast<unsigned char>(fragment[start]))) ++start;
    if (fragment.compare(start, 2, "/*") != 0)
        return fail(fileName + ": no ISF header: the file must begin with a /* ... */ comment holding JSON");
    std::size_t end = fragment.find("*/", start + 2);
    if (end == std::string_view::npos) return fail(fileName + ":" + std::to_string(lineOf(fragment, start)) + ": the header comment is never closed");

    IsfDocument doc;
    // The text between the comment markers is both kept and parsed below.
    doc.header_ = std::string(fragment.substr(start + 2, end - start - 2));
    std::string why;
    auto header = parseHeader(doc.header_, lineOf(fragment, start), fileName, why);
    if (!header) return fail(why);
    if (!header->dictionary()) return fail(fileName + ": the header must be a JSON object");
    // readHeader fills the document's fields; its messages get the file name here.
    if (!doc.readHeader(*header->dictionary(), why)) return fail(fileName + ": " + why);

    // The header becomes blank lines so the compiler counts lines as the file does.
    doc.fragmentCode_ = std::string(fragment);
    for (std::size_t i = 0; i < end + 2; ++i) {
        if (doc.fragmentCode_[i] != '\n') doc.fragmentCode_[i] = ' ';
    }
    doc.vertexCode_ = std::string(vertex);
    return doc;
}

bool IsfDocument::readHeader(const Dictionary& header, std::string& error) {
    // An ISFVSN whose text starts with '1' is version 1; any other value, such as "2.0", a number
    // 2 or an empty string, is version 2.
    if (const Value* v = member(header, "ISFVSN")) {
        std::string text = stringOf(v);
        version_ = !text.empty() && text[0] == '1' ? 1 : 2;
    } else {
        version_ = 1;  // files before 2.0 did not say
    }
    description_ = stringOf(member(header, "DESCRIPTION"));
    credit_ = stringOf(member(header, "CREDIT"));
    if (const Value* c = member(header, "CATEGORIES"); c && c->array()) {
        for (const auto& item : *c->array()) {
            if (item.string()) categories_.push_back(*item.string());
        }
    }
    // Inputs come first because readPasses resolves the $name variables of size expressions
    // against inputs_.
    if (const Value* inputs = member(header, "INPUTS"); inputs && !readInputs(*inputs, error)) return false;
    if (const Value* imported = member(header, "IMPORTED"); imported && !readImported(*imported, error)) return false;
    if (!readPasses(header, error)) return false;

    std::vector<std::string> names;
    for (const auto& i : inputs_) names.push_back(i.name);
    for (const auto& b : buffers_) names.push_back(b.name);
    for (const auto& i : imported_) names.push_back(i.name);
    // Each name is compared with those before it, and the first repeat is reported. A pass that
    // targets an existing buffer reuses it and adds no name.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i]) != names.begin() + static_cast<std::ptrdiff_t>(i)) {
            error = "the name \"" + names[i] + "\" is used twice among inputs, pass targets and imported images";
            return false;
        }
    }
    return true;
}

bool IsfDocument::readInputs(const Value& list, std::string& error) {
    if (!list.array()) {
        error = "INPUTS must be an array";
        return false;
    }
    for (std::size_t n = 0; n < list.array()->size(); ++n) {
        const Dictionary* entry = (*list.array())[n].dictionary();
        std::string here = "input " + std::to_string(n + 1);
        if (!entry) {
            error = here + " is not an object";
            return false;
        }
        IsfInput in;
        in.name = stringOf(member(*entry, "NAME"));
        if (in.name.empty()) {
            error = here + " has no NAME";
            return false;
        }
        here = "input \"" + in.name + "\"";
        // A name must be an identifier, must not be a name the generated GLSL declares, and must
        // not start with isf_ or vv_.
        if (!isIdentifier(in.name) || std::find(std::begin(kReservedNames), std::end(kReservedNames), in.name) != std::end(kReservedNames) ||
            in.name.starts_with("isf_") || in.name.starts_with("vv_")) {
            error = here + ": the NAME must be a GLSL identifier the shader does not declare already";
            return false;
        }
        std::string type = stringOf(member(*entry, "TYPE"));
        const InputTypeRow* row = nullptr;
        // A case-sensitive match against kInputTypes, so "Float" is rejected.
        for (const auto& r : kInputTypes) {
            if (r.name == type) row = &r;
        }
        if (!row) {
            error = here + ": unknown TYPE \"" + type + "\" (event, bool, long, float, point2D, color, image, audio or audioFFT)";
            return false;
        }
        in.type = row->type;
        in.label = stringOf(member(*entry, "LABEL"));
        const Value* def = member(*entry, "DEFAULT");
        const Value* min = member(*entry, "MIN");
        const Value* max = member(*entry, "MAX");
        // Colours and points get fixed-shape arrays; every other type keeps DEFAULT, MIN and MAX
        // only when they are numbers or numeric strings.
        switch (in.type) {
        case IsfInputType::Color:
            in.defaultValue = colorArray(def);
            in.minimum = colorArray(min);
            in.maximum = colorArray(max);
            break;
        case IsfInputType::Point2D:
            in.defaultValue = pointArray(def);
            in.minimum = pointArray(min);
            in.maximum = pointArray(max);
            break;
        default:
            in.defaultValue = numberValue(def);
            in.minimum = numberValue(min);
            in.maximum = numberValue(max);
            break;
        }
        // A long with VALUES takes them as its choices. Without VALUES, a range that goes below
        // zero and spans less than 1024 gets one choice per integer: MIN -2 with MAX 2 gives
        // -2..2, five choices.
        if (in.type == IsfInputType::Long) {
            // VALUES entries are rounded to integers, with non-numbers as 0; LABELS are read only
            // alongside VALUES.
            if (const Value* values = member(*entry, "VALUES"); values && values->array()) {
                for (const auto& v : *values->array()) in.values.push_back(std::llround(numberOf(v).value_or(0.0)));
                if (const Value* labels = member(*entry, "LABELS"); labels && labels->array()) {
                    for (const auto& l : *labels->array()) in.labels.push_back(stringOf(&l));
                }
            } else if (auto lo = in.minimum.number(), hi = in.maximum.number();
                       lo && hi && *lo < 0 && *hi >= *lo && *hi - *lo < kMaximumSynthesisedChoices) {
                // An index port cannot go below 0: negative ranges become choices.
                for (auto v = std::llround(*lo); v <= std::llround(*hi); ++v) in.values.push_back(v);
            }
        }
        inputs_.push_back(std::move(in));
    }
    return true;
}

// The position of the buffer called name, or -1.
int IsfDocument::bufferNamed(std::string_view name) const {
    for (std::size_t i = 0; i < buffers_.size(); ++i) {
        if (buffers_[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

bool IsfDocument::readSize(const Value* text, IsfSize& size, const std::string& where, std::string& error) const {
    // An absent WIDTH or HEIGHT leaves the size as it is.
    if (!text) return true;
    std::string source = stringOf(text);
    if (source.empty()) {
        error = where + " must be an expression or a number";
        return false;
    }
    std::string why;
    auto e = Expression::parse(source, &why);
    if (!e) {
        error = where + " \"" + source + "\": " + why;
        return false;
    }
    // Each variable maps to a slot: $WIDTH, $HEIGHT, or the index of a float, long, bool or event
    // input named after the $. "$scale" with no such input, or a variable without $, is rejected.
    size.variables_.clear();
    for (const auto& v : e->variables()) {
        if (v == "$WIDTH") {
            size.variables_.push_back(IsfSize::kWidth);
        } else if (v == "$HEIGHT") {
            size.variables_.push_back(IsfSize::kHeight);
        } else {
            int index = v.starts_with('$') ? inputIndex(std::string_view(v).substr(1)) : -1;
            auto t = index >= 0 ? inputs_[static_cast<std::size_t>(index)].type : IsfInputType::Image;
            if (t != IsfInputType::Float && t != IsfInputType::Long && t != IsfInputType::Bool && t != IsfInputType::Event) {
                error = where + " \"" + source + "\" uses " + v + ", which is neither $WIDTH, $HEIGHT nor a number input";
                return false;
            }
            size.variables_.push_back(index);
        }
    }
    size.expression_ = std::move(e);
    return true;
}

bool IsfDocument::readPasses(const Dictionary& header, std::string& error) {
    // Checks the name and appends a buffer, returning its position, or -1 with error set. A
    // repeated buffer name is caught later by readHeader's name check.
    auto addBuffer = [&](const std::string& name, const std::string& where) -> int {
        if (!isIdentifier(name) || std::find(std::begin(kReservedNames), std::end(kReservedNames), name) != std::end(kReservedNames)) {
            error = where + ": the target name \"" + name + "\" is not a GLSL identifier the shader may use";
            return -1;
        }
        buffers_.push_back({.name = name});
        return static_cast<int>(buffers_.size() - 1);
    };

    // Buffers as files before 2.0 declared them: a list of names, or names
    // with their sizes.
    if (const Value* persistent = member(header, "PERSISTENT_BUFFERS")) {
        // Persistent buffers are read before PASSES, so a pass TARGET that names one reuses it
        // rather than adding another.
        std::vector<std::pair<std::string, const Dictionary*>> declared;
        if (const Array* names = persistent->array()) {
            for (const auto& n : *names) declared.emplace_back(stringOf(&n), nullptr);
        } else if (const Dictionary* d = persistent->dictionary()) {
            // In object form each value may be a settings object with FLOAT, WIDTH and HEIGHT;
            // other values leave the buffer at render size.
            for (const auto& [name, v] : *d) declared.emplace_back(name, v.dictionary());
        } else {
            error = "PERSISTENT_BUFFERS must be an array of names or an object";
            return false;
        }
        for (const auto& [name, settings] : declared) {
            std::string where = "persistent buffer \"" + name + "\"";
            int b = addBuffer(name, where);
            if (b < 0) return false;
            auto& buffer = buffers_[static_cast<std::size_t>(b)];
            buffer.persistent = true;
            if (settings) {
                buffer.floatingPoint = truthOf(member(*settings, "FLOAT"));
                if (!readSize(member(*settings, "WIDTH"), buffer.width, where + " WIDTH", error)) return false;
                if (!readSize(member(*settings, "HEIGHT"), buffer.height, where + " HEIGHT", error)) return false;
            }
        }
    }

    const Value* list = member(header, "PASSES");
    if (list && !list->array()) {
        error = "PASSES must be an array";
        return false;
    }
    if (list) {
        for (std::size_t n = 0; n < list->array()->size(); ++n) {
            std::string where = "pass " + std::to_string(n + 1);
            const Dictionary* pass = (*list->array())[n].dictionary();
            if (!pass) {
                error = where + " is not an object";
                return false;
            }
            IsfPass p;
            std::string target = stringOf(member(*pass, "TARGET"));
            if (!target.empty()) {
                p.buffer = bufferNamed(target);
                // A TARGET not seen before adds a buffer; one seen before shares it.
                bool fresh = p.buffer < 0;
                if (fresh && (p.buffer = addBuffer(target, where)) < 0) return false;
                auto& buffer = buffers_[static_cast<std::size_t>(p.buffer)];
                // PERSISTENT and FLOAT can only be switched on: if any pass naming the buffer sets
                // them, they stay set.
                buffer.persistent |= truthOf(member(*pass, "PERSISTENT"));
                buffer.floatingPoint |= truthOf(member(*pass, "FLOAT"));
                // The first pass that sizes a buffer decides its size.
                if (buffer.width.isRenderSize() && !readSize(member(*pass, "WIDTH"), buffer.width, where + " WIDTH", error)) return false;
                if (buffer.height.isRenderSize() && !readSize(member(*pass, "HEIGHT"), buffer.height, where + " HEIGHT", error)) return false;
            }
            passes_.push_back(p);
        }
    }
    // A header with no PASSES, or an empty list, gets one default pass with no target.
    if (passes_.empty()) passes_.push_back({});
    return true;
}

bool IsfDocument::readImported(const Value& imported, std::string& error) {
    // An entry is either a settings object with PATH and an optional TYPE, or a bare path string.
    // TYPE is checked first, then the name, then the path.
    auto add = [&](std::string name, const Value* entry) {
        std::string where = "imported image \"" + name + "\"";
        const Dictionary* d = entry ? entry->dictionary() : nullptr;
        std::string path = d ? stringOf(member(*d, "PATH")) : stringOf(entry);
        if (d && member(*d, "TYPE") && stringOf(member(*d, "TYPE")) != "image" && stringOf(member(*d, "TYPE")) != "IMAGE") {
            error = where + ": TYPE \"" + stringOf(member(*d, "TYPE")) + "\" is not supported (only images)";
            return false;
        }
        if (!isIdentifier(name)) {
            error = where + ": the name must be a GLSL identifier";
            return false;
        }
        if (path.empty()) {
            error = where + " has no PATH";
            return false;
        }
        imported_.push_back({std::move(name), std::move(path)});
        return true;
    };
    // In object form the keys are the names. In array form each entry is an object with NAME; an
    // entry that is not an object gets an empty name and fails the identifier check.
    if (const Dictionary* d = imported.dictionary()) {
        for (const auto& [name, entry] : *d) {
            if (!add(name, &entry)) return false;
        }
        return true;
    }
    if (const Array* a = imported.array()) {
        for (const auto& entry : *a) {
            const Dictionary* d = entry.dictionary();
            if (!add(d ? stringOf(member(*d, "NAME")) : std::string(), &entry)) return false;
        }
        return true;
    }
    error = "IMPORTED must be an object or an array";
    return false;
}

IsfKind IsfDocument::kind() const {
    auto isImage = [&](std::string_view name) {
        int i = inputIndex(name);
        return i >= 0 && inputs_[static_cast<std::size_t>(i)].type == IsfInputType::Image;
    };
    // Transition is tested first, so a shader with startImage, endImage, progress and inputImage
    // is a transition; progress may be of any type.
    if (isImage("startImage") && isImage("endImage") && inputIndex("progress") >= 0) return IsfKind::Transition;
    if (isImage("inputImage")) return IsfKind::Filter;
    return IsfKind::Generator;
}

int IsfDocument::inputIndex(std::string_view name) const {
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        if (inputs_[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

// ---------------------------------------------------------------- files

std::optional<std::string> resolveIsfImport(const IsfImport& import, const std::string& shaderFolder,
                                            const PatchContext& context, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<std::string> {
        if (error) *error = "imported image \"" + import.name + "\": " + why;
        return std::nullopt;
    };
    if (import.path.empty()) return fail("no path");
    // Only relative paths are accepted.
    if (import.path.front() == '/') return fail("\"" + import.path + "\" is an absolute path; name a file beside the shader");
    if (!shaderFolder.empty()) {
        // Canonicalises the path beside the shader; if it resolves, it must lie inside the shader
        // folder or one of the resource folders, each also canonicalised.
        std::string candidate = realPath(foundation::joinPath(shaderFolder, import.path));
        if (!candidate.empty()) {
            // Beside the shader, or elsewhere in the composition's folders.
            std::vector<std::string> allowed{shaderFolder};
            allowed.insert(allowed.end(), context.resourceFolders.begin(), context.resourceFolders.end());
            for (const auto& folder : allowed) {
                std::string base = realPath(folder);
                // Comparing against base plus "/" stops /a/bc from passing for base /a/b, and
                // excludes the folder itself.
                if (!base.empty() && candidate.rfind(base + "/", 0) == 0) return candidate;
            }
            return fail("\"" + import.path + "\" leads outside the shader's folder");
        }
    }
    // A path that does not resolve beside the shader, or any path when no shader folder is given,
    // goes to the context's own file resolution.
    std::string why;
    auto path = context.resolveFile(import.path, &why);
    if (!path) return fail(why);
    return path;
}

std::string isfVertexShaderPath(const std::string& fragmentPath) {
    std::string name = foundation::lastPathComponent(fragmentPath);
    auto dot = name.rfind('.');
    // Replaces the file name's last extension: "dir/wave.fs" gives "dir/wave.vs". A name with no
    // dot, or only a leading one such as ".hidden", gets ".vs" appended.
    std::string stem = dot == std::string::npos || dot == 0 ? fragmentPath : fragmentPath.substr(0, fragmentPath.size() - (name.size() - dot));
    return stem + ".vs";
}

}  // namespace ov::composition
