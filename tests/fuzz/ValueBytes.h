#pragma once

// Values of every kind from a fuzzer's bytes, and back: a tag byte picks the
// kind, fixed-size fields follow, and running out of bytes reads as zeros.
// Dictionary keys are mostly the protocol's own, so mutations reach the code
// that reads them.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "foundation/Value.h"

namespace ov::fuzz {

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool atEnd() const { return at_ >= bytes_.size(); }
    std::uint8_t byte();
    std::uint64_t word();
    double real();
    std::string text();  // a length byte, then that many bytes (fewer at the end)

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

foundation::Value readValue(ByteReader& reader, int depth = 0);
foundation::Dictionary readDictionary(ByteReader& reader, int depth = 0);

// The bytes readValue turns back into `value` (images as their size only).
void writeValue(const foundation::Value& value, std::vector<std::uint8_t>& out);
void writeDictionary(const foundation::Dictionary& dictionary, std::vector<std::uint8_t>& out);

}  // namespace ov::fuzz
