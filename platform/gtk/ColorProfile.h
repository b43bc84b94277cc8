#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/Application.h"

namespace ov::platform::gtk {

// The profile an ICC byte string describes; none when LittleCMS cannot read it.
std::optional<ColorProfile> colorProfileFromICC(std::span<const std::uint8_t> icc);

}  // namespace ov::platform::gtk
