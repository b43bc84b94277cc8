#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

#include "payload/Unscramble.h"

using ov::payload::unscramble;

namespace {

// The keystream exactly as defined, one dependent step at a time: the
// implementation under test jumps ahead and runs lanes, and must agree.
void referenceUnscramble(std::uint8_t* buffer, std::uint32_t length) {
    if (length == 0) return;
    std::uint32_t x = 2918475061u, c = 0x5b17c3e9u;
    auto step = [&] {
        std::uint64_t t = std::uint64_t{x} * 532884833u + c;
        x = static_cast<std::uint32_t>(t);
        c = static_cast<std::uint32_t>(t >> 32);
    };
    for (std::uint32_t i = 0; i < length; ++i) step();
    for (std::uint32_t i = 0; i < length; ++i) {
        buffer[i] ^= static_cast<std::uint8_t>(x);
        step();
    }
}

std::vector<std::uint8_t> sample(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
}

}  // namespace

TEST(Unscramble, AgreesWithTheDefinitionAtEveryLengthRegime) {
    // Short tails, the lane threshold and its neighbours, uneven splits, large.
    std::vector<std::uint32_t> lengths(600);
    std::iota(lengths.begin(), lengths.end(), 1u);
    for (std::uint32_t n : {1023u, 1024u, 1025u, 4096u + 7u, 65536u, 1000003u}) lengths.push_back(n);
    for (std::uint32_t n : lengths) {
        auto expected = sample(n, n);
        auto actual = expected;
        referenceUnscramble(expected.data(), n);
        unscramble(actual.data(), n);
        ASSERT_EQ(actual, expected) << "length " << n;
    }
}

TEST(Unscramble, LengthZeroIsUntouched) {
    std::uint8_t byte = 0xab;
    unscramble(&byte, 0);
    EXPECT_EQ(byte, 0xab);
    unscramble(nullptr, 0);
}

TEST(Unscramble, ApplyingTwiceRestores) {
    for (std::uint32_t n : {1u, 2u, 511u, 512u, 70000u}) {
        auto original = sample(n, 99);
        auto bytes = original;
        unscramble(bytes.data(), n);
        EXPECT_NE(bytes, original) << n;
        unscramble(bytes.data(), n);
        EXPECT_EQ(bytes, original) << n;
    }
}

TEST(Unscramble, OneMoreByteChangesTheWholePrefix) {
    // The warm-up runs n steps, so the keystreams for n and n + 1 are
    // unrelated: about 255 of 256 prefix bytes must differ.
    for (std::uint32_t n : {64u, 4096u, 100000u}) {
        auto plain = sample(n + 1, 5);
        auto shorter = std::vector<std::uint8_t>(plain.begin(), plain.end() - 1);
        auto longer = plain;
        unscramble(shorter.data(), n);
        unscramble(longer.data(), n + 1);
        std::size_t differing = 0;
        for (std::uint32_t i = 0; i < n; ++i) differing += shorter[i] != longer[i];
        EXPECT_GT(differing, n * 9 / 10) << "length " << n;
    }
}
