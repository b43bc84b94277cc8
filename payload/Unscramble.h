#pragma once

#include <cstdint>

namespace ov::payload {

// Multiply-with-carry keystream, base 2^32, XORed into the bytes. The
// generator first runs `length` steps, so the keystream depends on the
// payload's length; then byte i is XORed with the low byte of the state word
// and the generator steps once more.
inline constexpr std::uint32_t kKeystreamSeed = 2918475061u;
inline constexpr std::uint32_t kKeystreamCarry = 0x5b17c3e9u;
inline constexpr std::uint64_t kKeystreamMultiplier = 532884833u;

// Scrambles or unscrambles (the same operation) `length` bytes in place.
// Any thread; touches nothing but the buffer.
void unscramble(std::uint8_t* buffer, std::uint32_t length);

}  // namespace ov::payload
