// Every ISF shader of the corpus (written elsewhere, by other people) loads,
// compiles and draws something, packed the way `ovrelia pack` packs it.
// Shaders that cannot are listed in isf-expectations.txt with the reason;
// a listed shader that starts passing fails the test until its line goes.

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "composition/GL.h"
#include "composition/HeadlessContext.h"
#include "composition/ImageBuffer.h"
#include "composition/IsfComposition.h"
#include "composition/IsfDocument.h"
#include "composition/IsfRenderer.h"
#include "composition/Renderer.h"
#include "foundation/Files.h"
#include "support/Golden.h"
#include "support/IsfCorpus.h"
#include "support/TestSupport.h"

using namespace ov::composition;
using namespace ov::foundation;

namespace {

const std::string kExpectations = std::string(OV_SOURCE_DIR) + "/tests/composition/isf-expectations.txt";
constexpr int kWidth = 640, kHeight = 360;

// "File.fs: reason" lines; '#' starts a comment.
std::map<std::string, std::string> expectations() {
    std::map<std::string, std::string> out;
    std::string text = ov::test::readText(kExpectations);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        auto colon = line.find(".fs:");
        if (line.empty() || line[0] == '#' || colon == std::string::npos) continue;
        std::size_t reason = line.find_first_not_of(' ', colon + 4);
        out[line.substr(0, colon + 3)] = reason == std::string::npos ? "" : line.substr(reason);
    }
    return out;
}

// What a driven audio input carries: one second of a chord as a waveform
// (samples across, 0.5 is silence), or its spectrum falling off with
// frequency. Opaque, so premultiplied and straight agree.
std::shared_ptr<ImageBuffer> testAudio(bool spectrum) {
    const int width = spectrum ? 256 : 512;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * 4);
    for (int i = 0; i < width; ++i) {
        double t = static_cast<double>(i) / width;
        double v = spectrum ? (1 - t) * (0.6 + 0.4 * std::sin(t * 40))
                            : 0.5 + 0.2 * std::sin(t * 2 * M_PI * 3) + 0.15 * std::sin(t * 2 * M_PI * 11);
        auto byte = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
        pixels[i * 4 + 0] = pixels[i * 4 + 1] = pixels[i * 4 + 2] = byte;
        pixels[i * 4 + 3] = 255;
    }
    return std::make_shared<ImageBuffer>(width, 1, std::move(pixels));
}

bool isBlank(const ImageBuffer& image) {
    const auto& p = image.pixels();
    return std::all_of(p.begin(), p.end(), [](std::uint8_t b) { return b == 0; });
}

// Renders a shader the way a packed application does, a few frames up to
// each of two times (feedback shaders need more than one frame), and says
// what is wrong, or nothing.
std::string check(const std::string& file) {
    std::string path = ov::test::isfCorpusFolder() + "/" + file;
    auto report = loadIsfFile(path);
    if (!report.composition) return "does not load: " + (report.errors.empty() ? "" : report.errors.front());
    std::string error;
    auto source = readFile(path, &error);
    std::string vertexSource;
    if (auto vs = readFile(isfVertexShaderPath(path))) vertexSource.assign(vs->begin(), vs->end());
    auto document = IsfDocument::parse(std::string(source->begin(), source->end()), vertexSource, file, &error);
    if (!document) return "does not parse: " + error;

    auto context = HeadlessContext::create(kWidth, kHeight, &error);
    if (!context) return "no headless context: " + error;
    std::string problem;
    {
        auto renderer = Renderer::create(*context, {}, nullptr, report.composition);
        if (!renderer) return "no renderer";
        // Source images stay unconnected (the engine shows its test image);
        // other image inputs get a copy of it and audio inputs a signal.
        const ImageBuffer& test = *isfTestImage(0);
        for (const auto& in : document->inputs()) {
            bool source = in.name == "inputImage" || in.name == "startImage" || in.name == "endImage";
            if (in.type == IsfInputType::Image && !source)
                renderer->setValueForInputKey(ImageRef(std::make_shared<ImageBuffer>(test.pixelsWide(), test.pixelsHigh(), test.pixels())), in.name);
            if (in.type == IsfInputType::Audio) renderer->setValueForInputKey(ImageRef(testAudio(false)), in.name);
            if (in.type == IsfInputType::AudioFFT) renderer->setValueForInputKey(ImageRef(testAudio(true)), in.name);
        }
        for (double time : {0.5, 2.0}) {
            for (int i = 4; i >= 0 && problem.empty(); --i) {
                context->makeCurrent();
                glBindFramebuffer(GL_FRAMEBUFFER, context->framebuffer());
                glClearColor(0, 0, 0, 0);
                glClear(GL_COLOR_BUFFER_BIT);
                bool ok = renderer->renderAtTime(time - i / 30.0, {});
                for (const auto& [node, message] : renderer->errors()) problem = "node \"" + node + "\": " + message;
                if (!ok && problem.empty()) problem = "the render failed at " + std::to_string(time) + " s";
            }
            if (!problem.empty()) break;
            auto frame = context->readPixels();
            std::string when = " at " + std::to_string(time).substr(0, 3) + " s";
            if (document->kind() == IsfKind::Generator) {
                if (ov::test::distinctPixels(*frame) < 2) problem = "a uniform frame" + when;
            } else if (isBlank(*frame)) {
                problem = "a blank frame from the test image" + when;
            }
            if (!problem.empty()) break;
        }
    }
    return problem;
}

class IsfCorpus : public testing::TestWithParam<std::string> {};

TEST_P(IsfCorpus, LoadsCompilesAndDraws) {
    const std::string& file = GetParam();
    std::string problem = check(file);
    auto listed = expectations();
    auto entry = listed.find(file);
    if (entry == listed.end()) {
        EXPECT_EQ(problem, "") << file;
    } else {
        EXPECT_NE(problem, "") << file << " now passes: remove it from isf-expectations.txt";
        if (!problem.empty()) std::cout << "[ expected ] " << file << ": " << entry->second << "\n";
    }
}

std::string testName(const testing::TestParamInfo<std::string>& info) {
    std::string name;
    for (char c : info.param.substr(0, info.param.size() - 3)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name + "_" + std::to_string(info.index);  // two names may sanitise alike
}

INSTANTIATE_TEST_SUITE_P(Shaders, IsfCorpus, testing::ValuesIn(ov::test::isfCorpusShaders()), testName);
// Without the corpus there is nothing to instantiate; the list test says why.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(IsfCorpus);

TEST(IsfCorpusList, EveryExpectationNamesAShaderOfTheCorpus) {
    if (ov::test::isfCorpusFolder().empty()) GTEST_SKIP() << ov::test::isfCorpusMissing();
    auto shaders = ov::test::isfCorpusShaders();
    ASSERT_FALSE(shaders.empty()) << "no shaders in " << ov::test::isfCorpusFolder();
    for (const auto& [file, reason] : expectations()) {
        EXPECT_NE(std::find(shaders.begin(), shaders.end(), file), shaders.end()) << file;
        EXPECT_FALSE(reason.empty()) << file << " is listed without a reason";
    }
}

}  // namespace
