#pragma once

// The payload file: the one scrambled composition a runner carries, with the
// application options beside the composition's own keys.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "composition/CompositionFactory.h"
#include "foundation/Bundle.h"
#include "payload/Options.h"

namespace ov::payload {

// The hidden resource ".stub" of type "qtz" in the bundle's resources.
inline constexpr std::string_view kPayloadName = ".stub";
inline constexpr std::string_view kPayloadType = "qtz";

struct Payload {
    std::string path;  // full path of the payload file
    // None when the bytes are not a valid composition.
    std::shared_ptr<composition::Composition> composition;
    // Empty when the bytes are not a dictionary property list.
    Options options;
    // The bytes are a property list with a dictionary at the root: false for
    // a damaged or empty payload.
    bool isDictionary = false;
};

// Main thread, once, during start-up. Loads the bundle's patch plug-ins first
// (so the composition can use them), then reads, unscrambles and reads twice:
// as a composition and as a property list. None means the application must
// terminate: there is no payload file, or reading it threw. An unreadable file
// reads as empty data and so yields neither composition nor options.
std::optional<Payload> loadPayload(const foundation::Bundle& bundle, composition::CompositionFactory& factory);

// Copies `plain` and scrambles the copy; refuses (none) data too long for the
// keystream's 32-bit length.
std::optional<std::vector<std::uint8_t>> scrambled(std::span<const std::uint8_t> plain);

}  // namespace ov::payload
