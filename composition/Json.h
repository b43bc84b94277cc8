#pragma once

// JSON text and values: ISF headers, and what the author's tool reads from
// and prints for scripts.

#include <optional>
#include <string>
#include <string_view>

#include "foundation/Value.h"

namespace ov::composition {

// Arrays and objects nested deeper than this are refused before parsing: the
// parser, walks over the value and its destruction all recurse that deep.
inline constexpr int kMaxJsonDepth = 64;

struct JsonError {
    enum class Kind { Syntax, Empty, TooDeep };
    Kind kind = Kind::Syntax;
    std::string message;  // without any position
    int line = 0;         // 1-based within the text; 0 when unknown
};

// The value of a JSON text (objects keep their members' order), or none with
// `error` set.
std::optional<foundation::Value> parseJson(std::string_view text, JsonError* error);

// Compact JSON. Colours, points, sizes and rectangles become arrays of their
// numbers, URLs their text; numbers that JSON cannot hold (NaN, infinities)
// and kinds without a JSON form (dates, data, images, events) become null.
std::string toJson(const foundation::Value& value);

}  // namespace ov::composition
