/*
 * Turns command-line text into values for a composition's published inputs, and describes those
 * inputs for listing. inputValueFromText reads the port's type attribute and parses the text by
 * that type, throwing a UsageError that names the form it expected. Inputs with no type, or a type
 * name portTypeNamed does not know, fall to guessed, which tries a number, a boolean, a '#' colour
 * and then plain text. numberList and colorFromText are shared by the colour, structure and
 * guessed paths. describeInput and inputForJson only read the attribute dictionary.
 */
#include "tools/ovrelia/Inputs.h"

#include <algorithm>
#include <cctype>

#include "composition/ImageBuffer.h"
#include "composition/Json.h"
#include "composition/Types.h"
#include "tools/ovrelia/Arguments.h"

namespace ov::tool {

using namespace ov::foundation;
using composition::PortType;

namespace {

// A missing key, or a value that is not a string, gives an empty string.
std::string attributeText(const Dictionary& attributes, std::string_view key) {
    const Value* v = attributes.find(key);
    return v && v->string() ? *v->string() : std::string();
}

std::vector<std::string> menuItems(const Dictionary& attributes) {
    std::vector<std::string> out;
    const Value* items = attributes.find(composition::QCPortAttributeMenuItemsKey);
    if (!items || !items->array()) return out;
    // Non-string menu items are kept in their described form, so each item's position still
    // matches its index.
    for (const auto& item : *items->array()) out.push_back(item.string() ? *item.string() : describe(item));
    return out;
}

// "1,2.5" → {1, 2.5}; none unless every part is a number.
std::optional<std::vector<double>> numberList(const std::string& text) {
    std::vector<double> out;
    std::size_t from = 0;
    while (true) {
        std::size_t comma = text.find(',', from);
        std::string part = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        // Only spaces are trimmed; an empty or all-space part, as in "1,,2" or "1,", makes the
        // whole list none.
        auto begin = part.find_first_not_of(' '), end = part.find_last_not_of(' ');
        auto n = begin == std::string::npos ? std::nullopt : parseReal(part.substr(begin, end - begin + 1));
        if (!n) return std::nullopt;
        out.push_back(*n);
        if (comma == std::string::npos) return out;
        from = comma + 1;
    }
}

std::optional<Color> colorFromText(const std::string& text) {
    // Hex form: '#' then 6 or 8 hex digits, each pair divided by 255; "#ff8000" gives 1, about
    // 0.502, 0, with alpha 1.
    if ((text.size() == 7 || text.size() == 9) && text[0] == '#' &&
        text.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos) {
        auto channel = [&](int i) { return std::stoi(text.substr(1 + 2 * i, 2), nullptr, 16) / 255.0; };
        return Color{channel(0), channel(1), channel(2), text.size() == 9 ? channel(3) : 1.0};
    }
    // Otherwise 3 or 4 numbers, each from 0 to 1; "1,0.5,0" gives orange with alpha 1, and "2,0,0"
    // gives none.
    auto numbers = numberList(text);
    if (!numbers || numbers->size() < 3 || numbers->size() > 4) return std::nullopt;
    if (std::any_of(numbers->begin(), numbers->end(), [](double x) { return x < 0 || x > 1; })) return std::nullopt;
    return Color{(*numbers)[0], (*numbers)[1], (*numbers)[2], numbers->size() == 4 ? (*numbers)[3] : 1.0};
}

// What an input of no declared type gets: the old best guess.
Value guessed(const std::string& text) {
    if (auto n = parseReal(text)) return *n;
    if (text == "true") return true;
    if (text == "false") return false;
    // A valid colour counts only in its '#' form, so "1,0,0" stays text.
    if (auto c = colorFromText(text); c && text[0] == '#') return *c;
    return text;
}

}  // namespace

Value inputValueFromText(const std::string& key, const std::string& text, const Dictionary& attributes) {
    std::string typeName = attributeText(attributes, composition::QCPortAttributeTypeKey);
    auto type = composition::portTypeNamed(typeName);
    auto bad = [&](const std::string& expected) {
        return UsageError("bad value '" + text + "' for --set " + key + ": " + typeName + " input, expected " + expected);
    };
    if (!type) return guessed(text);
    switch (*type) {
    case PortType::Boolean:
        if (text == "true" || text == "yes" || text == "1") return true;
        if (text == "false" || text == "no" || text == "0") return false;
        throw bad("true or false");
    case PortType::Index: {
        auto items = menuItems(attributes);
        if (auto n = parseInteger(text)) {
            // With menu items the number must be below their count; without them any whole number
            // from 0 is taken. With 3 items, "2" gives 2, while "3" goes on to label matching and
            // then fails.
            if (*n >= 0 && (items.empty() || *n < static_cast<long long>(items.size()))) return static_cast<std::int64_t>(*n);
        }
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i] == text) return static_cast<std::int64_t>(i);
        }
        if (items.empty()) throw bad("a whole number of at least 0");
        std::string labels;
        for (std::size_t i = 0; i < items.size(); ++i) labels += (i ? ", " : "") + items[i];
        // With items Off and On this reads "0 to 1 or one of: Off, On".
        throw bad("0 to " + std::to_string(items.size() - 1) + " or one of: " + labels);
    }
    case PortType::Number:
        if (auto n = parseReal(text)) return *n;
        throw bad("a number");
    case PortType::String: return text;
    case PortType::Color:
        if (auto c = colorFromText(text)) return *c;
        throw bad("#rrggbb, #rrggbbaa or r,g,b[,a] from 0 to 1");
    case PortType::Image: {
        std::string error;
        auto image = composition::ImageBuffer::fromFile(text, &error);
        if (!image) throw ToolError("cannot use '" + text + "' for --set " + key + ": " + error);
        return ImageRef(image);
    }
    case PortType::Structure: {
        // Up to four comma-separated numbers become an array of numbers; five or more, or anything
        // else, are tried as JSON.
        if (auto numbers = numberList(text); numbers && numbers->size() <= 4) {
            Array a;
            for (double x : *numbers) a.append(x);
            return a;
        }
        composition::JsonError why;
        if (auto v = composition::parseJson(text, &why)) return *v;
        throw bad("x,y[,z[,w]] or JSON (" + why.message + ")");
    }
    case PortType::Virtual: return guessed(text);
    }
    // Reached only when the type matches none of the cases above.
    return guessed(text);
}

std::string describeInput(const Dictionary& attributes) {
    using namespace composition;
    std::string out = "type " + attributeText(attributes, QCPortAttributeTypeKey);
    const Value* min = attributes.find(QCPortAttributeMinimumValueKey);
    const Value* max = attributes.find(QCPortAttributeMaximumValueKey);
    // Minimum 0 and maximum 1 give ", from 0 to 1"; a lone bound reads "at least" or "at most".
    if (min && max) out += ", from " + describe(*min) + " to " + describe(*max);
    else if (min) out += ", at least " + describe(*min);
    else if (max) out += ", at most " + describe(*max);
    if (const Value* d = attributes.find(QCPortAttributeDefaultValueKey)) out += ", default " + describe(*d);
    auto items = menuItems(attributes);
    if (!items.empty()) {
        out += ", menu";
        for (std::size_t i = 0; i < items.size(); ++i) out += (i ? " | " : " ") + std::to_string(i) + " \"" + items[i] + "\"";
    }
    // Every remaining attribute follows in the dictionary's own order, with string values shown
    // unquoted.
    for (const auto& [k, v] : attributes) {
        if (k == QCPortAttributeTypeKey || k == QCPortAttributeNameKey || k == QCPortAttributeMinimumValueKey ||
            k == QCPortAttributeMaximumValueKey || k == QCPortAttributeDefaultValueKey || k == QCPortAttributeMenuItemsKey)
            continue;
        out += ", " + k + " " + (v.string() ? *v.string() : describe(v));
    }
    return out;
}

Dictionary inputForJson(const std::string& key, const Dictionary& attributes) {
    Dictionary out{{"key", key}};
    const Value* name = attributes.find(composition::QCPortAttributeNameKey);
    // The name falls back to the key when the name attribute is missing or not a string; every
    // other attribute is copied unchanged.
    out.set("name", name && name->string() ? *name->string() : key);
    for (const auto& [k, v] : attributes) {
        if (k != composition::QCPortAttributeNameKey) out.set(k, v);
    }
    return out;
}

}  // namespace ov::tool
