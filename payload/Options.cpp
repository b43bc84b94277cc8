/*
 * Reads typed settings out of a property-list dictionary. Each Option indexes a row of
 * kOptionTable that gives its key and kind, and each getter looks that key up in root_ and
 * converts what it finds with the read helpers. The helpers never fail: an absent key or a value
 * of the wrong kind gives false, zero or an empty string, and numbers cross freely between
 * boolean, integer and real. Each getter asserts that the option's declared kind matches the
 * getter being used.
 */
#include "payload/Options.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <limits>

#include "foundation/Files.h"

namespace ov::payload {

using foundation::Value;

const OptionRow& optionRow(Option option) {
    // The table is indexed by the enumeration's value, so a row out of order would hand back
    // another option's key; the assert catches that only in debug builds.
    const OptionRow& row = kOptionTable[static_cast<std::size_t>(option)];
    assert(row.option == option && "kOptionTable rows must follow the Option enumeration");
    return row;
}

std::string_view optionKindName(OptionKind kind) {
    switch (kind) {
    case OptionKind::String: return "string";
    case OptionKind::Boolean: return "boolean";
    case OptionKind::Integer: return "integer";
    case OptionKind::Float: return "float";
    case OptionKind::Double: return "double";
    }
    return "?";
}

bool readBoolean(const Value* value) {
    if (!value) return false;
    auto n = value->number();
    // NaN reads as false, and so does a string, because number() answers only for booleans,
    // integers and reals.
    return n && !std::isnan(*n) && *n != 0;
}

std::int64_t readInteger(const Value* value) {
    if (!value) return 0;
    // Integers are returned exactly, before any trip through double, which would round values
    // beyond 2^53.
    if (auto i = value->integer()) return *i;
    auto n = value->number();
    if (!n || std::isnan(*n)) return 0;
    // Truncate toward zero, saturating outside the 64-bit range.
    if (*n >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (*n <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(*n);
}

float readFloat(const Value* value) {
    // Converting a double outside float's range is undefined; saturate.
    double d = readDouble(value);
    if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
    // A value of 1e40, or infinity, becomes FLT_MAX rather than an undefined conversion.
    return static_cast<float>(std::clamp(d, -double{FLT_MAX}, double{FLT_MAX}));
}

double readDouble(const Value* value) {
    if (!value) return 0;
    return value->number().value_or(0.0);
}

std::string readString(const Value* value) {
    if (!value || !value->string()) return {};
    return *value->string();
}

bool hasKind(const Value& value, OptionKind kind) {
    // Every non-string kind, including boolean, accepts any number, so a boolean option holding
    // 3.5 passes.
    return kind == OptionKind::String ? value.string() != nullptr : value.isNumber();
}

bool Options::isNumber(Option option) const {
    const Value* v = root_.find(optionRow(option).key);
    return v && v->isNumber();
}

bool Options::boolean(Option option) const {
    const OptionRow& row = optionRow(option);
    assert(row.kind == OptionKind::Boolean && "option is not a boolean");
    return readBoolean(root_.find(row.key));
}

std::int64_t Options::integer(Option option) const {
    const OptionRow& row = optionRow(option);
    assert(row.kind == OptionKind::Integer && "option is not an integer");
    return readInteger(root_.find(row.key));
}

float Options::floatValue(Option option) const {
    const OptionRow& row = optionRow(option);
    assert(row.kind == OptionKind::Float && "option is not a float");
    return readFloat(root_.find(row.key));
}

double Options::doubleValue(Option option) const {
    const OptionRow& row = optionRow(option);
    assert(row.kind == OptionKind::Double && "option is not a double");
    return readDouble(root_.find(row.key));
}

std::string Options::string(Option option) const {
    const OptionRow& row = optionRow(option);
    assert(row.kind == OptionKind::String && "option is not a string");
    return readString(root_.find(row.key));
}

std::string applicationName(const Options& options, const std::string& executablePath) {
    std::string name = options.string(Option::Name);
    // An empty name and an absent one both fall back to the executable's last path component.
    return name.empty() ? foundation::lastPathComponent(executablePath) : name;
}

}  // namespace ov::payload
