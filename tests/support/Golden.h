#pragma once

#include <gtest/gtest.h>

#include <string>

#include "composition/ImageBuffer.h"

namespace ov::test {

// Compares `image` with tests/composition/golden/<name>.png: no channel may
// differ by more than `tolerance`, except on at most `outlierFraction` of the
// pixels (anti-aliased edges). With OV_UPDATE_GOLDEN=1 in the environment the
// reference is written instead, for a person to look at before committing.
::testing::AssertionResult matchesGolden(const composition::ImageBuffer& image, const std::string& name,
                                         int tolerance = 8, double outlierFraction = 0.01);

// Distinct pixel values, for "the frame is not uniform" checks.
std::size_t distinctPixels(const composition::ImageBuffer& image);

}  // namespace ov::test
