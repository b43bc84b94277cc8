/*
 * Turns the bundle's hidden payload file into a Payload, and scrambles plain bytes for writing
 * one. loadPayload loads the built-in plug-ins, reads the file and XORs the keystream into it in
 * place, then hands the same bytes to the composition factory and to the property-list reader.
 * scrambled applies the same XOR to a copy, since scrambling and unscrambling are one operation.
 */
#include "payload/Payload.h"

#include <limits>
#include <stdexcept>

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/PropertyList.h"
#include "payload/Unscramble.h"

namespace ov::payload {

std::optional<std::vector<std::uint8_t>> scrambled(std::span<const std::uint8_t> plain) {
    // The keystream takes a 32-bit length, so longer data is refused rather than scrambled under a
    // truncated length.
    if (plain.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
    unscramble(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return bytes;
}

std::optional<Payload> loadPayload(const foundation::Bundle& bundle, composition::CompositionFactory& factory) {
    auto path = bundle.pathForResource(kPayloadName, kPayloadType);
    // Plug-ins load even when no payload file is found.
    factory.loadPlugInsInFolder(bundle.builtInPlugInsPath());
    if (!path) {
        foundation::log("no payload in " + bundle.resourcePath() + " (" + std::string(kPayloadName) + "." +
                        std::string(kPayloadType) + ")");
        return std::nullopt;
    }

    try {
        std::string error;
        auto read = foundation::readFile(*path, &error);
        if (!read) {
            foundation::log("the payload cannot be read: " + error);
            return std::nullopt;
        }
        std::vector<std::uint8_t> bytes = std::move(*read);
        // Unscrambling a truncated length would leave the rest as noise.
        if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("payload larger than 4 GiB");
        unscramble(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        foundation::Data data(std::move(bytes));

        Payload payload;
        payload.path = *path;
        payload.composition = factory.compositionWithData(data);
        // Options are set only when the root is a dictionary; otherwise they stay empty and
        // isDictionary stays false.
        auto parsed = foundation::readPropertyList(data.bytes());
        if (parsed.value && parsed.value->dictionary()) {
            payload.options = Options(*parsed.value->dictionary());
            payload.isDictionary = true;
        }
        return payload;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace ov::payload
