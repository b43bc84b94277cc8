#pragma once

// Each fuzz target defines the libFuzzer entry point; the same file builds
// into a libFuzzer program (clang) and into a replay program that runs kept
// inputs in the normal suite (any compiler).

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace ov::fuzz {

// A broken invariant: reported like a crash, so both drivers stop on it.
[[noreturn]] void fail(const char* what);

inline std::span<const std::uint8_t> bytes(const std::uint8_t* data, std::size_t size) { return {data, size}; }

}  // namespace ov::fuzz
