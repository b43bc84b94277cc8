#pragma once

// Port types, the attribute keys that describe published ports, and the one
// table of conversions between port types.

#include <optional>
#include <string_view>

#include "foundation/Value.h"

namespace ov::composition {

enum class PortType : std::uint8_t { Boolean, Index, Number, String, Color, Image, Structure, Virtual };

// Keys of a port's attribute dictionary.
inline constexpr std::string_view QCPortAttributeTypeKey = "type";
inline constexpr std::string_view QCPortAttributeNameKey = "name";
inline constexpr std::string_view QCPortAttributeMinimumValueKey = "min";
inline constexpr std::string_view QCPortAttributeMaximumValueKey = "max";
inline constexpr std::string_view QCPortAttributeDefaultValueKey = "default";
inline constexpr std::string_view QCPortAttributeMenuItemsKey = "menuItems";

// Values of QCPortAttributeTypeKey; also the type names of the file format.
inline constexpr std::string_view QCPortTypeBoolean = "boolean";
inline constexpr std::string_view QCPortTypeIndex = "index";
inline constexpr std::string_view QCPortTypeNumber = "number";
inline constexpr std::string_view QCPortTypeString = "string";
inline constexpr std::string_view QCPortTypeColor = "color";
inline constexpr std::string_view QCPortTypeImage = "image";
inline constexpr std::string_view QCPortTypeStructure = "structure";
inline constexpr std::string_view QCPortTypeVirtual = "virtual";

// Keys of the arguments dictionary handed to every render.
inline constexpr std::string_view QCRuntimeMouseLocationKey = "QCRuntimeMouseLocationKey";
inline constexpr std::string_view QCRuntimeEventKey = "QCRuntimeEventKey";

std::string_view portTypeName(PortType type);
std::optional<PortType> portTypeNamed(std::string_view name);

// The value a port of this type holds before anything is set.
foundation::Value defaultValueFor(PortType type);

// Converts any value to what a port of `type` holds, as a user expects:
// numbers to indexes (rounded, never below 0), booleans to numbers, anything to
// text, text to numbers when it reads as one, four numbers to a colour, and so
// on. What has no sensible conversion becomes the type's default. Converting a
// value that already has the port's kind returns it unchanged (and shares its
// storage).
foundation::Value convertValue(const foundation::Value& value, PortType type);

}  // namespace ov::composition
