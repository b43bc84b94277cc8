/*
 * Maps port types to and from their file-format names, and turns any value into what a port of a
 * given type holds. The kTypes table drives both name lookups. parseNumber and asNumber give text
 * a numeric reading that the Boolean, Index and Number conversions share, and numberText makes
 * whole reals print without a fraction.
 */
#include "composition/Types.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace ov::composition {

using foundation::Array;
using foundation::Color;
using foundation::Dictionary;
using foundation::Value;

namespace {

struct TypeRow {
    PortType type;
    std::string_view name;
};

// Rows must stay in the enum's order, because portTypeName indexes this table by the enum value.
constexpr TypeRow kTypes[] = {
    {PortType::Boolean, QCPortTypeBoolean}, {PortType::Index, QCPortTypeIndex},
    {PortType::Number, QCPortTypeNumber},   {PortType::String, QCPortTypeString},
    {PortType::Color, QCPortTypeColor},     {PortType::Image, QCPortTypeImage},
    {PortType::Structure, QCPortTypeStructure}, {PortType::Virtual, QCPortTypeVirtual},
};

// Accepts only text that is a number from start to end, with spaces or tabs allowed around it: "
// 2.5 " gives 2.5, while "2.5x" and "" give nothing.
std::optional<double> parseNumber(const std::string& s) {
    const char* begin = s.c_str();
    while (*begin == ' ' || *begin == '\t') ++begin;
    if (!*begin) return std::nullopt;
    char* end = nullptr;
    double d = std::strtod(begin, &end);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    if (end == begin || *end != '\0') return std::nullopt;
    return d;
}

std::optional<double> asNumber(const Value& v) {
    if (auto n = v.number()) return n;
    if (auto s = v.string()) return parseNumber(*s);
    return std::nullopt;
}

std::string numberText(double d) {
    // Whole reals under 1e15 print as integers, so 3.0 becomes "3"; fractions, infinities and NaN
    // go through describe.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
    return foundation::describe(Value(d));
}

}  // namespace

std::string_view portTypeName(PortType type) { return kTypes[static_cast<std::size_t>(type)].name; }

std::optional<PortType> portTypeNamed(std::string_view name) {
    for (const auto& row : kTypes) {
        if (row.name == name) return row.type;
    }
    return std::nullopt;
}

Value defaultValueFor(PortType type) {
    switch (type) {
    case PortType::Boolean: return false;
    case PortType::Index: return std::int64_t{0};
    case PortType::Number: return 0.0;
    case PortType::String: return std::string();
    case PortType::Color: return Color{0, 0, 0, 1};
    case PortType::Image:
    case PortType::Structure:
    case PortType::Virtual: return Value();
    }
    // Reached only for a value outside the enumeration.
    return Value();
}

Value convertValue(const Value& v, PortType type) {
    using K = Value::Kind;
    switch (type) {
    case PortType::Virtual: return v;
    case PortType::Boolean: {
        if (v.kind() == K::Boolean) return v;
        // NaN counts as false, as does zero.
        if (auto n = v.number()) return !std::isnan(*n) && *n != 0;
        if (auto s = v.string()) {
            // Text that reads as a number follows that number, so "0" is false; any other text is
            // true unless it is empty, "false" or "no".
            if (auto n = parseNumber(*s)) return *n != 0;
            return !s->empty() && *s != "false" && *s != "no";
        }
        if (v.array()) return !v.array()->empty();
        if (v.dictionary()) return !v.dictionary()->empty();
        // An image value with no image behind it counts as false.
        return !v.isNull() && !(v.kind() == K::Image && !v.image());
    }
    case PortType::Index: {
        if (v.kind() == K::Integer && *v.integer() >= 0) return v;
        auto n = asNumber(v);
        // NaN, zero, negatives and unreadable values all become 0; otherwise 2.5 rounds to 3 and
        // 2.4 to 2.
        if (!n || std::isnan(*n) || *n <= 0) return std::int64_t{0};
        // Values near or beyond the int64 limit saturate here rather than reaching llround, whose
        // result would not fit.
        if (*n >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
        return static_cast<std::int64_t>(std::llround(*n));
    }
    case PortType::Number: {
        if (v.kind() == K::Real) return v;
        return asNumber(v).value_or(0.0);
    }
    case PortType::String: {
        if (v.string()) return v;
        switch (v.kind()) {
        case K::Null: return std::string();
        case K::Boolean: return std::string(*v.boolean() ? "true" : "false");
        case K::Integer: return std::to_string(*v.integer());
        case K::Real: return numberText(*v.real());
        case K::Url: return v.url()->string;
        default: return foundation::describe(v);
        }
    }
    case PortType::Color: {
        if (v.color()) return v;
        if (auto a = v.array(); a && (a->size() == 3 || a->size() == 4)) {
            double c[4] = {0, 0, 0, 1};
            // Three numbers get alpha 1, so [0.2, 0.4, 0.6] gives (0.2, 0.4, 0.6, 1); an element
            // with no number becomes 0.
            for (std::size_t i = 0; i < a->size(); ++i) c[i] = (*a)[i].number().value_or(0.0);
            return Color{c[0], c[1], c[2], c[3]};
        }
        if (auto d = v.dictionary()) {
            auto get = [&](const char* k, double fallback) {
                const Value* x = d->find(k);
                return x ? x->number().value_or(fallback) : fallback;
            };
            // Missing keys fall back to 0 for the colour channels and 1 for alpha.
            return Color{get("red", 0), get("green", 0), get("blue", 0), get("alpha", 1)};
        }
        if (auto n = v.number()) return Color{*n, *n, *n, 1};  // a grey level
        return defaultValueFor(PortType::Color);
    }
    case PortType::Image: return v.kind() == K::Image ? v : Value();
    case PortType::Structure: {
        if (v.array() || v.dictionary()) return v;
        if (v.isNull()) return Value();
        // Any other single value is wrapped as a one-element array.
        return Array{v};
    }
    }
    return Value();
}

}  // namespace ov::composition
