/*
 * Checks rendered images against reference PNGs kept in the source tree, and counts distinct pixel
 * values. A comparison takes each pixel's largest channel difference and fails once too many
 * pixels exceed the tolerance.
 */
#include "support/Golden.h"

#include <cstdlib>
#include <set>

namespace ov::test {

::testing::AssertionResult matchesGolden(const composition::ImageBuffer& image, const std::string& name, int tolerance,
                                         double outlierFraction) {
    std::string path = std::string(OV_SOURCE_DIR) + "/tests/composition/golden/" + name + ".png";
    // Only the exact value "1" switches to updating, which writes the reference and succeeds
    // without comparing.
    if (const char* update = std::getenv("OV_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::string error;
        if (!image.writePNG(path, &error)) return ::testing::AssertionFailure() << "cannot write " << path << ": " << error;
        return ::testing::AssertionSuccess() << "updated " << path;
    }
    std::string error;
    auto expected = composition::ImageBuffer::fromFile(path, &error);
    if (!expected) return ::testing::AssertionFailure() << "no reference image " << path << " (" << error << ")";
    // The size check must come before the loop, which indexes the reference with the render's
    // indices.
    if (expected->pixelsWide() != image.pixelsWide() || expected->pixelsHigh() != image.pixelsHigh())
        return ::testing::AssertionFailure() << name << ": size " << image.pixelsWide() << "x" << image.pixelsHigh()
                                             << ", reference " << expected->pixelsWide() << "x" << expected->pixelsHigh();
    const auto& a = image.pixels();
    const auto& b = expected->pixels();
    std::size_t outliers = 0;
    int worst = 0;
    // Example: (10,20,30,255) against (14,9,30,255) differs by max(4,11,0,0) = 11, which counts as
    // an outlier at the default tolerance of 8.
    for (std::size_t i = 0; i < a.size(); i += 4) {
        int d = 0;
        for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int(a[i + c]) - int(b[i + c])));
        worst = std::max(worst, d);
        if (d > tolerance) ++outliers;
    }
    std::size_t pixels = a.size() / 4;
    // With the defaults on a 100x100 image, 100 outliers still pass and 101 fail.
    if (outliers > outlierFraction * pixels) {
        // The failing render is saved under the test temporary folder so it can be inspected.
        std::string actual = ::testing::TempDir() + name + "-actual.png";
        image.writePNG(actual, nullptr);
        return ::testing::AssertionFailure() << name << ": " << outliers << " of " << pixels
                                             << " pixels differ by more than " << tolerance << " (worst " << worst
                                             << "); this render is at " << actual;
    }
    return ::testing::AssertionSuccess();
}

std::size_t distinctPixels(const composition::ImageBuffer& image) {
    std::set<std::uint32_t> seen;
    const auto& p = image.pixels();
    // Packs the four bytes into one key, and the i + 3 bound ignores a trailing partial pixel.
    for (std::size_t i = 0; i + 3 < p.size(); i += 4)
        seen.insert(std::uint32_t(p[i]) | std::uint32_t(p[i + 1]) << 8 | std::uint32_t(p[i + 2]) << 16 |
                    std::uint32_t(p[i + 3]) << 24);
    return seen.size();
}

}  // namespace ov::test
