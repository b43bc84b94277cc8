#pragma once

// XML and binary property lists, read and written through libplist.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/Value.h"

namespace ov::foundation {

enum class PropertyListFormat { Xml, Binary };

struct PropertyListReadResult {
    std::optional<Value> value;  // none when the bytes are not a property list
    PropertyListFormat format = PropertyListFormat::Xml;
    std::string error;  // why `value` is none, one line
};

// Any thread. Never crashes on malformed input: garbage, truncation and
// nesting deeper than a composition plausibly needs all give an error.
PropertyListReadResult readPropertyList(std::span<const std::uint8_t> bytes);

// Any thread. Fails, naming the offending key path, for kinds a property list
// cannot hold (null, colour, image, point, size, rect, event, URL) and for
// strings with NUL bytes or dates outside what the formats store.
std::optional<std::vector<std::uint8_t>> writePropertyList(const Value& value, PropertyListFormat format,
                                                           std::string* error = nullptr);

// Whether `value` could be written, with the reason when not.
bool hasPropertyListForm(const Value& value, std::string* why = nullptr);

}  // namespace ov::foundation
