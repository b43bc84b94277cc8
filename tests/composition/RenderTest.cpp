// Rendering without a display: reference images and the renderer's contract.

#include <gtest/gtest.h>

#include <filesystem>

#include "composition/EngineSupport.h"
#include "composition/HeadlessContext.h"
#include "composition/ImageBuffer.h"
#include "composition/Renderer.h"
#include "foundation/Files.h"
#include "support/Golden.h"
#include "support/TestSupport.h"

using namespace ov::composition;
using namespace ov::foundation;
using ov::test::matchesGolden;

namespace {

// Fixture compositions live in the source tree under OV_SOURCE_DIR, so the tests find them without
// depending on the working directory.
const std::string kFixtures = std::string(OV_SOURCE_DIR) + "/tests/composition/fixtures/";

// Keeps the context and renderer alive next to the image they produced, so a test can render again
// or query outputs and errors afterwards; fields after the first failure in renderFile stay null.
struct Rendered {
    std::unique_ptr<HeadlessContext> context;
    std::unique_ptr<Renderer> renderer;
    std::shared_ptr<ImageBuffer> image;
    bool ok = false;  // what renderAtTime answered
};

// Loads a composition, makes an offscreen context of w by h, builds a renderer on it, sets each
// input, renders once at the given time and reads the pixels back. Each step's failure is recorded
// with EXPECT and then returns early, so callers must ASSERT on the member they need.
Rendered renderFile(const std::string& path, int w, int h, double time = 0,
                    const std::vector<std::pair<std::string, Value>>& inputs = {}) {
    Rendered r;
    auto report = Composition::loadFile(path);
    // On failure only the first load error is printed; an empty error list prints nothing after
    // the path.
    EXPECT_TRUE(report.composition) << path << ": " << (report.errors.empty() ? "" : report.errors.front());
    if (!report.composition) return r;
    std::string error;
    r.context = HeadlessContext::create(w, h, &error);
    EXPECT_TRUE(r.context) << error;
    if (!r.context) return r;
    // The colour space is passed as null here, which Renderer::create accepts, as the colour space
    // test shows.
    r.renderer = Renderer::create(*r.context, {}, nullptr, report.composition);
    EXPECT_TRUE(r.renderer);
    if (!r.renderer) return r;
    // Every input key must be accepted; a rejected key fails the test but the render still goes
    // ahead.
    for (const auto& [k, v] : inputs) EXPECT_TRUE(r.renderer->setValueForInputKey(v, k)) << k;
    // The render result is kept rather than asserted, so tests for failing compositions can still
    // inspect the image and the errors.
    r.ok = r.renderer->renderAtTime(time, {});
    r.image = r.context->readPixels();
    return r;
}

// RGBA of the pixel at (x, y), y from the top.
std::array<int, 4> pixel(const ImageBuffer& image, int x, int y) {
    // Rows are pixelsWide RGBA quadruples with no padding; the size_t cast keeps y times width
    // from overflowing int. For (40, 45) in a 160-wide image the offset is (45 * 160 + 40) * 4 =
    // 28960.
    const auto* p = &image.pixels()[(static_cast<std::size_t>(y) * image.pixelsWide() + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace

// The sprites fixture must put a solid red sprite at the quarter-width point and leave the corner
// at the clear colour.
TEST(Render, SpritesLandWhereTheirCoordinatesSay) {
    auto r = renderFile(kFixtures + "sprites.qtz", 160, 90);
    ASSERT_TRUE(r.image);
    // x -1..1 spans the width: the red sprite is centred at x = -0.5, a quarter in.
    EXPECT_TRUE(r.ok);
    // With x from -1 to 1 over 160 pixels, x = -0.5 lands on column 40; row 45 is the middle of
    // 90.
    EXPECT_EQ(pixel(*r.image, 40, 45), (std::array<int, 4>{255, 0, 0, 255}));
    // Only red and blue of the corner pixel are checked, each within 1 of the fixture's clear
    // colour.
    auto clear = pixel(*r.image, 2, 2);
    EXPECT_NEAR(clear[0], 26, 1) << "the clear colour";
    EXPECT_NEAR(clear[2], 77, 1);
    EXPECT_TRUE(matchesGolden(*r.image, "sprites"));
}

// The fixture is loaded once on its own so that a load failure stops the test before any
// rendering.
TEST(Render, ShaderUniformsBecomeInputs) {
    auto report = Composition::loadFile(kFixtures + "shader.qtz");
    ASSERT_TRUE(report.composition);
    // Time 0.25 and amount 0.5 are chosen so both colour channels have predictable values at the
    // right edge.
    auto r = renderFile(kFixtures + "shader.qtz", 64, 64, 0.25, {{"amount", 0.5}});
    ASSERT_TRUE(r.image);
    EXPECT_TRUE(r.renderer->errors().empty());
    auto right = pixel(*r.image, 63, 32);
    // 0.5 of full red is 127.5, and 0.25 of 255 is 63.75 for blue; the tolerance of 3 absorbs
    // rounding on the GPU.
    EXPECT_NEAR(right[0], 127, 3) << "amount halves red at the right edge";
    EXPECT_NEAR(right[2], 64, 3) << "blue is fract(time) = 0.25";
    EXPECT_TRUE(matchesGolden(*r.image, "shader"));
}

TEST(Render, UniformsAreFoundPastHugeCommentsAndLines) {
    // One 100 KB comment line and one 100 KB line without a semicolon: no
    // regular expression walks them (it would recurse once per character).
    std::string fragment = "uniform float gain; // " + std::string(100000, 'x') + "\n/* " + std::string(100000, 'y') +
                           " */ uniform lowp vec4 tint, shade;\nconst float spare = 1.0 " + std::string(100000, ' ') +
                           ";\nuniform float notuniform_ish;\nvoid main() { gl_FragColor = tint * gain; }\n";
    // Test patch classes must be registered before loadRootPatch can resolve the node classes it
    // is given.
    ov::test::registerTestPatches();
    auto report = ov::test::loadRootPatch("<key>nodes</key><array><dict><key>id</key><string>s</string>"
                                          "<key>class</key><string>GLSLShader</string><key>settings</key><dict>"
                                          "<key>fragmentShader</key><string>" + fragment + "</string></dict></dict></array>");
    ASSERT_TRUE(report.composition) << (report.errors.empty() ? "" : report.errors.front());
    auto root = report.composition->instantiate();
    auto* shader = root->child("s");
    ASSERT_TRUE(shader);
    // Each of the four uniforms becomes an input: one before a long comment, two declared in one
    // statement with a precision qualifier after a long block comment, and one after a long line
    // with no semicolon.
    for (const char* name : {"gain", "tint", "shade", "notuniform_ish"}) EXPECT_TRUE(shader->input(name)) << name;
}

// A RenderInImage patch draws offscreen and its image is drawn again; the centre pixel must come
// out the offscreen square's blue.
TEST(Render, RenderInImageFeedsAnotherPatch) {
    auto r = renderFile(kFixtures + "render-in-image.qtz", 96, 54);
    ASSERT_TRUE(r.image);
    // Column 48 and row 27 are the centre of the 96 by 54 image.
    auto centre = pixel(*r.image, 48, 27);
    EXPECT_EQ(centre, (std::array<int, 4>{0, 0, 255, 255})) << "the offscreen blue square";
    EXPECT_TRUE(matchesGolden(*r.image, "render-in-image"));
}

TEST(Render, TheHelloExample) {
    auto r = renderFile(std::string(OV_SOURCE_DIR) + "/examples/hello.qtz", 160, 90, 0, {{"greeting", "Hi"}});
    ASSERT_TRUE(r.image);
    // More than ten distinct colours shows that the greeting produced real content, not a
    // near-uniform frame.
    EXPECT_GT(ov::test::distinctPixels(*r.image), 10u);
    EXPECT_TRUE(matchesGolden(*r.image, "hello", 24, 0.03));
}

// The renderer's colour space must be RGB: a CMYK one makes create throw ColorSpaceError, device
// RGB succeeds, and a null composition yields a null renderer instead of an exception.
TEST(Render, ANonRgbColourSpaceThrowsAndNoCompositionGivesNoRenderer) {
    auto report = Composition::loadFile(kFixtures + "sprites.qtz");
    std::string error;
    auto context = HeadlessContext::create(8, 8, &error);
    ASSERT_TRUE(context) << error;
    ColorSpace cmyk{ColorSpace::Model::CMYK, {1, 2, 3}, "press"};
    EXPECT_THROW(Renderer::create(*context, {}, &cmyk, report.composition), ColorSpaceError);
    ColorSpace rgb = ColorSpace::deviceRGB();
    EXPECT_TRUE(Renderer::create(*context, {}, &rgb, report.composition));
    EXPECT_FALSE(Renderer::create(*context, {}, nullptr, nullptr));
}

TEST(Render, ShaderErrorsBecomeNodeErrorsLoggedOnce) {
    ov::test::TempDir dir;
    ov::test::writeText(dir.file("bad.qtz"), ov::test::plistDocument(
        "<key>rootPatch</key><dict><key>nodes</key><array><dict><key>id</key><string>broken</string>"
        "<key>class</key><string>GLSLShader</string><key>settings</key><dict><key>fragmentShader</key>"
        "<string>void main() { gl_FragColor = undefinedThing; }</string></dict></dict></array></dict>"));
    // Capture starts before the first render, so the log of all three renders (times 0, 1 and 2)
    // is counted.
    testing::internal::CaptureStderr();
    auto r = renderFile(dir.file("bad.qtz"), 8, 8);
    ASSERT_TRUE(r.renderer);
    // One patch whose shader fails to compile makes renderAtTime return false for the whole frame.
    EXPECT_FALSE(r.ok) << "a failing patch fails the render";
    r.renderer->renderAtTime(1, {});
    r.renderer->renderAtTime(2, {});
    std::string logged = testing::internal::GetCapturedStderr();
    auto errors = r.renderer->errors();
    // Three failing renders leave exactly one error entry, keyed by the node id, and exactly one
    // logged line, so a node's error is reported once rather than per frame.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, "broken");
    EXPECT_NE(errors[0].second.find("undefinedThing"), std::string::npos) << errors[0].second;
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
}

// A dictionary set on a published input comes back from the pass-through output as the same
// storage, not a copy; unknown input keys are refused and unknown output keys read as null.
TEST(Render, OutputsShareTheirDictionaries) {
    ov::test::registerTestPatches();
    auto report = ov::test::loadRootPatch(
        "<key>nodes</key><array><dict><key>id</key><string>t</string><key>class</key><string>TestPassThrough</string></dict></array>"
        "<key>publishedInputs</key><array><dict><key>key</key><string>in</string><key>port</key><string>t.in</string></dict></array>"
        "<key>publishedOutputs</key><array><dict><key>key</key><string>out</string><key>port</key><string>t.out</string></dict></array>");
    ASSERT_TRUE(report.composition);
    std::string error;
    auto context = HeadlessContext::create(8, 8, &error);
    auto renderer = Renderer::create(*context, {}, nullptr, report.composition);
    ASSERT_TRUE(renderer);
    Dictionary state{{"windowWidth", 640.0f}};
    EXPECT_TRUE(renderer->setValueForInputKey(state, "in"));
    EXPECT_FALSE(renderer->setValueForInputKey(1, "nope"));
    renderer->renderAtTime(0, {});
    const Value& out = renderer->valueForOutputKey("out");
    ASSERT_TRUE(out.dictionary());
    // sharesStorageWith compares storage, so this fails if any step from input to output copied
    // the dictionary.
    EXPECT_TRUE(out.dictionary()->sharesStorageWith(state));
    EXPECT_EQ(renderer->valueForInputKey("in"), Value(state));
    EXPECT_TRUE(renderer->valueForOutputKey("missing").isNull());
}

// An Image node may load only files inside the composition's folder: a relative path within it
// loads, while a path climbing out with "..", an absolute path or a missing file makes the whole
// composition fail to load with a matching message.
TEST(Render, ImagesComeOnlyFromInsideTheCompositionsFolder) {
    ov::test::TempDir dir;
    makeDirectories(dir.file("comp/pictures"));
    ImageBuffer dot(2, 1, {255, 0, 0, 255, 0, 0, 255, 255});
    ASSERT_TRUE(dot.writePNG(dir.file("comp/pictures/dot.png"), nullptr));
    ASSERT_TRUE(dot.writePNG(dir.file("outside.png"), nullptr));
    // Builds a composition with one Image node reading the given file and publishing its image
    // output.
    auto node = [](const std::string& file) {
        return ov::test::plistDocument(
            "<key>rootPatch</key><dict><key>nodes</key><array><dict><key>id</key><string>img</string>"
            "<key>class</key><string>Image</string><key>settings</key><dict><key>file</key><string>" + file +
            "</string></dict></dict></array><key>publishedOutputs</key><array><dict><key>key</key><string>image</string>"
            "<key>port</key><string>img.image</string></dict></array></dict>");
    };
    struct Case {
        std::string file;
        // The text the load error must contain; null means the composition must load.
        const char* says;  // null: loads
    };
    const Case cases[] = {
        {"pictures/dot.png", nullptr},
        {"../outside.png", "leads outside"},
        {dir.file("outside.png"), "absolute path"},
        {"pictures/missing.png", "not found"},
    };
    for (const auto& c : cases) {
        // Every case overwrites the same c.qtz inside comp, so relative paths are resolved against
        // comp.
        ov::test::writeText(dir.file("comp/c.qtz"), node(c.file));
        auto report = Composition::loadFile(dir.file("comp/c.qtz"));
        if (!c.says) {
            ASSERT_TRUE(report.composition) << report.errors.front();
            auto root = report.composition->instantiate();
            RenderState s;
            // The patch tree is evaluated directly with a fresh RenderState, without any GL
            // context, to pull the decoded image.
            root->evaluate(s, s.nextEpoch());
            auto image = root->output("image")->value().image();
            ASSERT_TRUE(image);
            // The test PNG written above is 2 pixels wide, so this confirms the right file was
            // read.
            EXPECT_EQ(image->pixelsWide(), 2);
        } else {
            ASSERT_FALSE(report.composition) << c.file;
            EXPECT_NE(report.errors.front().find(c.says), std::string::npos) << report.errors.front();
        }
    }
}

TEST(Render, EveryExampleLoadsAndDrawsWithoutErrors) {
    std::string folder = std::string(OV_SOURCE_DIR) + "/examples";
    int seen = 0;
    // Directory order is unspecified, and each example is rendered independently, so order does
    // not matter.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".qtz") continue;
        ++seen;
        // Time 2.0 lets time-driven examples move away from their start state.
        auto r = renderFile(entry.path().string(), 160, 90, 2.0);
        ASSERT_TRUE(r.image) << entry.path();
        EXPECT_TRUE(r.ok) << entry.path();
        // A streamed message is evaluated only when the expectation fails, so front() is reached
        // only when the error list is non-empty.
        EXPECT_TRUE(r.renderer->errors().empty()) << entry.path() << ": " << r.renderer->errors().front().second;
        EXPECT_GT(ov::test::distinctPixels(*r.image), 2u) << entry.path() << " draws something";
    }
    // At least three examples must be seen, so an empty or misnamed folder cannot pass by testing
    // nothing.
    EXPECT_GE(seen, 3);
}

TEST(Render, AScriptPublishesDictionariesOnOutputPorts) {
    // Time 3.25 and speed 2 feed the example's script; the published status output must come back
    // as a dictionary with these exact entries.
    auto r = renderFile(std::string(OV_SOURCE_DIR) + "/examples/script-dictionaries.qtz", 64, 36, 3.25, {{"speed", 2}});
    ASSERT_TRUE(r.renderer);
    const Value& status = r.renderer->valueForOutputKey("status");
    ASSERT_TRUE(status.dictionary()) << status;
    const Dictionary& d = *status.dictionary();
    EXPECT_EQ(*d.find("beat"), Value(6));
    EXPECT_EQ(*d.find("phase"), Value("tick"));
    EXPECT_EQ(*d.find("history"), Value(Array{4, 5, 6}));
    // The seconds entry must echo the render time to within rounding.
    EXPECT_NEAR(*d.find("seconds")->number(), 3.25, 1e-12);
}

namespace {

// Top row red, bottom row blue.
std::shared_ptr<ImageBuffer> redOverBlue() {
    // One pixel wide, two high: the first four bytes are the top row.
    return std::make_shared<ImageBuffer>(1, 2, std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 255});
}

// A composition with a single sprite of width and height 2 whose image is a published input named
// image; extra nodes and connections are spliced into the arrays.
std::string spriteShowing(const std::string& extraNodes = "", const std::string& extraConnections = "") {
    return ov::test::plistDocument(
        "<key>rootPatch</key><dict><key>nodes</key><array>" + extraNodes +
        "<dict><key>id</key><string>s</string><key>class</key><string>Sprite</string><key>inputs</key><dict>"
        "<key>width</key><real>2</real><key>height</key><real>2</real></dict></dict></array>"
        "<key>connections</key><array>" + extraConnections + "</array>"
        "<key>publishedInputs</key><array><dict><key>key</key><string>image</string><key>port</key>"
        "<string>s.image</string></dict></array></dict>");
}

}  // namespace

// The two-row image must keep red on top both when drawn directly and when first drawn into an 8
// by 8 offscreen image that is then drawn, catching a vertical flip on either path.
TEST(Render, ImagesKeepTheirOrientationWhereverTheyAreDrawn) {
    ov::test::TempDir dir;
    // A picture drawn straight, and the same picture drawn into an image first.
    ov::test::writeText(dir.file("straight.qtz"), spriteShowing());
    ov::test::writeText(
        dir.file("offscreen.qtz"),
        ov::test::plistDocument(
            "<key>rootPatch</key><dict><key>nodes</key><array>"
            "<dict><key>id</key><string>r</string><key>class</key><string>RenderInImage</string>"
            "<key>inputs</key><dict><key>width</key><integer>8</integer><key>height</key><integer>8</integer></dict>"
            "<key>nodes</key><array><dict><key>id</key><string>inner</string><key>class</key><string>Sprite</string>"
            "<key>inputs</key><dict><key>width</key><real>2</real><key>height</key><real>2</real></dict></dict></array>"
            "<key>publishedInputs</key><array><dict><key>key</key><string>picture</string><key>port</key>"
            "<string>inner.image</string></dict></array></dict>"
            "<dict><key>id</key><string>s</string><key>class</key><string>Sprite</string><key>inputs</key><dict>"
            "<key>width</key><real>2</real><key>height</key><real>2</real></dict></dict></array>"
            "<key>connections</key><array><string>r.image -> s.image</string></array>"
            "<key>publishedInputs</key><array><dict><key>key</key><string>image</string><key>port</key>"
            "<string>r.picture</string></dict></array></dict>"));
    // Rows 2 and 13 of the 16 by 16 output lie in the upper and lower halves of the sprite.
    for (const char* name : {"straight.qtz", "offscreen.qtz"}) {
        auto r = renderFile(dir.file(name), 16, 16, 0, {{"image", ImageRef(redOverBlue())}});
        ASSERT_TRUE(r.image) << name;
        EXPECT_EQ(pixel(*r.image, 8, 2), (std::array<int, 4>{255, 0, 0, 255})) << name << ": red on top";
        EXPECT_EQ(pixel(*r.image, 8, 13), (std::array<int, 4>{0, 0, 255, 255})) << name << ": blue below";
    }
}

// One ImageBuffer drawn in two contexts must get a texture in each, so destroying the first
// context must not break drawing in the second.
TEST(Render, AnImageDrawnByTwoContextsHasATextureInEach) {
    ov::test::TempDir dir;
    ov::test::writeText(dir.file("c.qtz"), spriteShowing());
    auto image = redOverBlue();
    auto first = renderFile(dir.file("c.qtz"), 8, 8, 0, {{"image", ImageRef(image)}});
    auto second = renderFile(dir.file("c.qtz"), 8, 8, 0, {{"image", ImageRef(image)}});
    ASSERT_TRUE(first.image && second.image);
    EXPECT_EQ(pixel(*second.image, 4, 1), (std::array<int, 4>{255, 0, 0, 255}));
    // The first context goes; the second keeps drawing the image.
    first.renderer.reset();
    first.context.reset();
    ASSERT_TRUE(second.renderer->renderAtTime(1, {}));
    // Row 1 of the 8-row frame lies in the top half, where red must still appear after a fresh
    // render.
    EXPECT_EQ(pixel(*second.context->readPixels(), 4, 1), (std::array<int, 4>{255, 0, 0, 255}));
}

namespace {

// A PNG header and a scrap of pixel data: the size it claims, almost no pixels.
std::vector<std::uint8_t> pngHeader(std::uint32_t width, std::uint32_t height) {
    // Computes the CRC-32 that each PNG chunk carries, bit by bit; 0u - (c & 1u) is all ones when
    // the low bit is set and zero otherwise, so the polynomial is XORed in without a branch.
    auto crc = [](const std::uint8_t* p, std::size_t n) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (std::size_t i = 0; i < n; ++i) {
            c ^= p[i];
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return c ^ 0xFFFFFFFFu;
    };
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Appends a 32-bit value most significant byte first, as PNG requires.
    auto be32 = [&](std::vector<std::uint8_t>& v, std::uint32_t x) {
        for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<std::uint8_t>(x >> s));
    };
    // Writes a chunk as length, type, data, then the CRC taken over type and data but not the
    // length.
    auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
        be32(png, static_cast<std::uint32_t>(data.size()));
        std::vector<std::uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        png.insert(png.end(), body.begin(), body.end());
        be32(png, crc(body.data(), body.size()));
    };
    std::vector<std::uint8_t> ihdr;
    be32(ihdr, width);
    be32(ihdr, height);
    // The remaining IHDR fields: bit depth, colour type, compression, filter and interlace.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", ihdr);
    // The start of the pixel data, where a decoder learns the size.
    chunk("IDAT", {0x78, 0x9C, 0x63, 0x60, 0x00, 0x00});
    chunk("IEND", {});
    return png;
}

}  // namespace

// A PNG header alone can claim any size; decode must refuse 100000 by 100000 from the header,
// naming the dimensions, before allocating pixels.
TEST(Images, AHeaderClaimingAHugeSizeIsRefusedBeforeAnyPixelIsAllocated) {
    std::string error;
    auto bomb = pngHeader(100000, 100000);
    EXPECT_FALSE(ImageBuffer::decode(bomb.data(), bomb.size(), &error));
    EXPECT_NE(error.find("100000 x 100000"), std::string::npos) << error;
    // Within the limit the same header is merely a truncated image.
    auto small = pngHeader(16, 16);
    EXPECT_FALSE(ImageBuffer::decode(small.data(), small.size(), &error));
    // A 16 by 16 header with the same truncated data still fails, but not with the size-limit
    // message.
    EXPECT_EQ(error.find("larger than"), std::string::npos) << error;
}
