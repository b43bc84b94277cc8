// ovrelia render, check and classes, run as a user runs them.

#include <gtest/gtest.h>

#include <algorithm>

#include "composition/ImageBuffer.h"
#include "composition/Json.h"
#include "foundation/Files.h"
#include "support/TestSupport.h"

using ov::test::runCommand;
using ov::test::TempDir;
using ov::test::writeText;

namespace {

// OV_TOOL_PATH and OV_SOURCE_DIR come from the build's preprocessor definitions; every test starts
// the built tool as a separate process through runCommand, so status, stdout and stderr are what a
// user would see.
const std::string kTool = OV_TOOL_PATH;
const std::string kHello = std::string(OV_SOURCE_DIR) + "/examples/hello.qtz";
const std::string kFixtures = std::string(OV_SOURCE_DIR) + "/tests/tools/fixtures/";
// One pixel per input: level, on and mode; spot / 4; tint; the picture's middle.
const std::string kEveryInput = kFixtures + "every-input.fs";
// Red is the number of frames before this one, over 255.
const std::string kFrameCounter = kFixtures + "frame-counter.fs";

// Plain ints rather than bytes, so pixelAt can return -1 in each channel when the image cannot be
// read.
struct Rgb {
    int r, g, b;
};

// ADD_FAILURE marks the test failed but lets it go on, so a missing or unreadable PNG is reported
// with its path and error and the caller still gets a value to compare.
Rgb pixelAt(const std::string& png, int x, int y = 0) {
    std::string error;
    auto image = ov::composition::ImageBuffer::fromFile(png, &error);
    if (!image) {
        ADD_FAILURE() << png << ": " << error;
        return {-1, -1, -1};
    }
    // Pixels are read as four bytes each, row by row: at x=4, y=4 in an 8-wide image the red byte
    // sits at (4*8+4)*4 = 144. Only the first three bytes are returned; alpha is ignored.
    const auto* p = &image->pixels()[(static_cast<std::size_t>(y) * image->pixelsWide() + x) * 4];
    return {p[0], p[1], p[2]};
}

// A tolerance of 2 absorbs rounding between a float and a byte, e.g. 0.5 * 255 = 127.5 may land on
// 127 or 128.
void expectNear(Rgb got, Rgb want, const std::string& what) {
    EXPECT_NEAR(got.r, want.r, 2) << what;
    EXPECT_NEAR(got.g, want.g, 2) << what;
    EXPECT_NEAR(got.b, want.b, 2) << what;
}

// Wraps the body of the rootPatch dictionary in the smallest XML property list around it, so tests
// write only the nodes they need.
std::string composition(const std::string& rootPatchBody) {
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>rootPatch</key><dict>" + rootPatchBody +
           "</dict></dict></plist>";
}

}  // namespace

TEST(RenderTool, RendersAFrameOfTheAskedSize) {
    TempDir dir;
    auto r = runCommand({kTool, "render", kHello, "--time", "1.5", "--size", "320x180", "--set", "greeting=Hi",
                         "--set", "tint=#ff8000", "-o", dir.file("frame.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    auto png = ov::foundation::readFile(dir.file("frame.png"));
    ASSERT_TRUE(png);
    // A PNG opens with an 8-byte signature, then the IHDR chunk's 4-byte length and 4-byte type,
    // so width is at byte 16 and height at byte 20; 24 bytes must exist before be32 reads them.
    ASSERT_GT(png->size(), 24u);
    // Width and height sit big-endian in the PNG header's IHDR chunk.
    auto be32 = [&](std::size_t at) { return (*png)[at] << 24 | (*png)[at + 1] << 16 | (*png)[at + 2] << 8 | (*png)[at + 3]; };
    EXPECT_EQ(be32(16), 320);
    EXPECT_EQ(be32(20), 180);
}

// Every case writes to the same x.png, so the check after the loop shows that no refused
// invocation left an output file behind.
TEST(RenderTool, BadInvocationsSayWhatIsWrong) {
    TempDir dir;
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{kHello, "-o", dir.file("x.png"), "--set", "nosuch=1"}, "no input \"nosuch\""},
        // Values the input cannot take are refused, not turned into black.
        {{kHello, "-o", dir.file("x.png"), "--set", "tint=#12345"}, "color input, expected #rrggbb"},
        {{kHello, "-o", dir.file("x.png"), "--set", "tint=red"}, "bad value 'red' for --set tint"},
        {{kHello, "-o", dir.file("x.png"), "--size", "wide"}, "--size"},
        {{kHello, "-o", dir.file("x.png"), "--time", "soon"}, "--time"},
        {{kHello}, "missing -o"},
        {{dir.file("missing.qtz"), "-o", dir.file("x.png")}, "No such file"},
    };
    for (const auto& [args, says] : cases) {
        std::vector<std::string> argv{kTool, "render"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = runCommand(argv);
        EXPECT_NE(r.status, 0);
        // Only a fragment of each message is matched, so wording around it may change without
        // breaking the test.
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    }
    EXPECT_FALSE(ov::foundation::fileExists(dir.file("x.png")));
}

TEST(CheckTool, ListsPortsAndPassesACleanComposition) {
    auto r = runCommand({kTool, "check", kHello});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("greeting \"Greeting\": type string"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("no errors"), std::string::npos);
}

// Two unknown classes in one file must both be listed, each prefixed with its node's path, so
// check goes on past the first error; exit status is 1 for a file with errors.
TEST(CheckTool, ReportsEveryErrorWithItsNode) {
    TempDir dir;
    writeText(dir.file("structure.qtz"),
              composition("<key>nodes</key><array><dict><key>id</key><string>a</string><key>class</key><string>Nope</string></dict>"
                          "<dict><key>id</key><string>b</string><key>class</key><string>Alsonope</string></dict></array>"));
    auto r = runCommand({kTool, "check", dir.file("structure.qtz")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("rootPatch/a: unknown class \"Nope\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rootPatch/b: unknown class \"Alsonope\""), std::string::npos) << r.out;

    // A shader that does not compile is reported against its node id, and the message must quote
    // the offending identifier.
    writeText(dir.file("shader.qtz"),
              composition("<key>nodes</key><array><dict><key>id</key><string>fx</string><key>class</key><string>GLSLShader</string>"
                          "<key>settings</key><dict><key>fragmentShader</key><string>void main() { gl_FragColor = oops; }</string>"
                          "</dict></dict></array>"));
    auto s = runCommand({kTool, "check", dir.file("shader.qtz")});
    EXPECT_EQ(s.status, 1);
    EXPECT_NE(s.out.find("node \"fx\""), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("oops"), std::string::npos) << s.out;
}

TEST(ClassesTool, ListsClassesAndPorts) {
    auto all = runCommand({kTool, "classes"});
    EXPECT_EQ(all.status, 0);
    for (const char* name : {"Sprite", "Iterator", "Expression", "ExampleScale"})
        EXPECT_NE(all.out.find(name), std::string::npos) << name << " in\n" << all.out;
    auto sprite = runCommand({kTool, "classes", "Sprite"});
    EXPECT_NE(sprite.out.find("width \"Width\": type number"), std::string::npos) << sprite.out;
    // An unknown class name makes the classes command fail with status 1.
    EXPECT_EQ(runCommand({kTool, "classes", "Spritz"}).status, 1);
}

TEST(RenderTool, SetsEveryKindOfInputAsItsTypeReadsIt) {
    TempDir dir;
    // A 2x2 picture: its middle samples all four texels, so one colour.
    std::vector<std::uint8_t> texels;
    for (int i = 0; i < 4; ++i) texels.insert(texels.end(), {0, 255, 0, 255});
    std::string error;
    // Every texel of the 2x2 picture is opaque green, so sampling its middle gives green whatever
    // the filtering.
    ASSERT_TRUE(ov::composition::ImageBuffer(2, 2, texels).writePNG(dir.file("green.png"), &error)) << error;

    struct Case {
        std::string set;
        int pixel;
        Rgb want;
    };
    // Expected colours follow the fixture's mapping: spot=2,1 is divided by 4 into 0.5, 0.25,
    // giving 128 and 64; spot=[4, 2] gives 1 and 0.5, so 255 and 128; tint=1,0.5,0 gives 255, 128,
    // 0. The pixel index picks which input's pixel to read.
    const Case cases[] = {
        {"level=0.5", 0, {128, 0, 0}},
        {"on=true", 0, {0, 255, 0}},
        {"on=1", 0, {0, 255, 0}},
        {"mode=2", 0, {0, 0, 255}},
        {"mode=Half", 0, {0, 0, 128}},  // a menu label
        {"spot=2,1", 1, {128, 64, 0}},
        {"spot=[4, 2]", 1, {255, 128, 0}},  // JSON
        {"tint=#0000ff", 2, {0, 0, 255}},
        {"tint=1,0.5,0", 2, {255, 128, 0}},
        {"picture=" + dir.file("green.png"), 3, {0, 255, 0}},
    };
    for (const auto& c : cases) {
        // A 4x1 image gives one pixel per probe, and --fps 0 renders only the frame at T, so no
        // earlier frames change the result.
        auto r = runCommand({kTool, "render", kEveryInput, "--size", "4x1", "--fps", "0", "--set", c.set, "-o", dir.file("x.png")});
        ASSERT_EQ(r.status, 0) << c.set << ": " << r.err;
        expectNear(pixelAt(dir.file("x.png"), c.pixel), c.want, c.set);
    }
}

TEST(RenderTool, AValueOfTheWrongKindNamesTheKeyAndWhatItExpects) {
    TempDir dir;
    const std::pair<std::string, std::string> cases[] = {
        {"level=loud", "--set level: number input, expected a number"},
        {"on=maybe", "--set on: boolean input, expected true or false"},
        {"mode=Bright", "--set mode: index input, expected 0 to 2 or one of: Dark, Half, Full"},
        {"mode=3", "expected 0 to 2"},
        {"spot=1,x", "--set spot: structure input, expected x,y[,z[,w]] or JSON"},
        {"spot=[1,", "expected x,y[,z[,w]] or JSON"},
        {"tint=#12345", "--set tint: color input, expected #rrggbb"},
        {"tint=2,0,0", "expected #rrggbb"},
        {"picture=" + dir.file("none.png"), "cannot use '" + dir.file("none.png") + "' for --set picture"},
    };
    for (const auto& [set, says] : cases) {
        auto r = runCommand({kTool, "render", kEveryInput, "--set", set, "-o", dir.file("x.png")});
        EXPECT_NE(r.status, 0) << set;
        EXPECT_NE(r.err.find(says), std::string::npos) << set << ": " << r.err;
        // Exactly one newline: each refusal is a single line on stderr.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_FALSE(ov::foundation::fileExists(dir.file("x.png")));
}

TEST(RenderTool, PlaysFromZeroSoTheFrameAtTHoldsWhatBuiltUpBeforeIt) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int frames;  // before the one written
    };
    // Expected counts: 1.5 s at the default 60 fps is 90 frames before T; at 10 fps up to 0.51 the
    // frames at 0, 0.1, ... 0.5 come first, six of them.
    const Case cases[] = {
        {{"--time", "1.5"}, 90},                 // 60 fps by default
        {{"--time", "1", "--fps", "30"}, 30},
        {{"--time", "0.51", "--fps", "10"}, 6},  // 0 .. 0.5, then 0.51 itself
        {{"--time", "0"}, 0},
        {{"--time", "1.5", "--fps", "0"}, 0},    // the frame at T alone
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{kTool, "render", kFrameCounter, "--size", "8x8", "-o", dir.file("t.png")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = runCommand(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        // The centre pixel's red channel is frames / 255, read back as a byte, so a tolerance of 1
        // covers rounding. c.args[1] is the --time value, shown on failure.
        EXPECT_NEAR(pixelAt(dir.file("t.png"), 4, 4).r, c.frames, 1) << c.args[1];
    }
}

TEST(RenderTool, WritesANumberedSequenceFromT) {
    TempDir dir;
    auto r = runCommand({kTool, "render", kFrameCounter, "--size", "8x8", "--time", "0.5", "--frames", "3", "-o",
                         dir.file("seq.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    // At 60 fps, starting at 0.5 s means 30 frames before the first written one, so the three
    // files read 30, 31 and 32; names take a four-digit index after a dash.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(pixelAt(dir.file("seq-000" + std::to_string(k) + ".png"), 4, 4).r, 30 + k, 1) << k;
    // With --frames the plain name is not written, and no fourth file exists.
    EXPECT_FALSE(ov::foundation::fileExists(dir.file("seq.png")));
    EXPECT_FALSE(ov::foundation::fileExists(dir.file("seq-0003.png")));
    auto bad = runCommand({kTool, "render", kFrameCounter, "--fps", "0", "--frames", "3", "-o", dir.file("seq.png")});
    // A rate of zero with --frames is a usage error, hence status 2 rather than 1.
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--frames needs a rate"), std::string::npos) << bad.err;
}

TEST(CheckTool, DescribesEachInputAndSaysTheSameAsJson) {
    auto r = runCommand({kTool, "check", kEveryInput});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("level \"level\": type number, from 0.0 to 1.0, default 0.0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("mode \"mode\": type index, from 0.0 to 2.0, default 0, menu 0 \"Dark\" | 1 \"Half\" | 2 \"Full\""),
              std::string::npos)
        << r.out;

    auto j = runCommand({kTool, "check", "--json", kEveryInput});
    ASSERT_EQ(j.status, 0) << j.err;
    ov::composition::JsonError error;
    auto parsed = ov::composition::parseJson(j.out, &error);
    ASSERT_TRUE(parsed && parsed->dictionary()) << error.message << "\n" << j.out;
    const auto& root = *parsed->dictionary();
    EXPECT_EQ(root.find("valid")->boolean(), true);
    const auto* inputs = root.find("inputs")->array();
    ASSERT_TRUE(inputs);
    // The fixture declares six inputs; position 2 is mode and 3 is spot, the order the JSON keeps.
    ASSERT_EQ(inputs->size(), 6u);
    const auto& mode = *(*inputs)[2].dictionary();
    EXPECT_EQ(*mode.find("key")->string(), "mode");
    EXPECT_EQ(*mode.find("type")->string(), "index");
    EXPECT_EQ(mode.find("max")->number(), 2.0);
    ov::foundation::Array labels{"Dark", "Half", "Full"};
    EXPECT_EQ(*mode.find("menuItems"), ov::foundation::Value(labels));
    const auto& spot = *(*inputs)[3].dictionary();
    EXPECT_EQ(*spot.find("default"), ov::foundation::Value(ov::foundation::Array{0.0, 0.0}));

    // Broken files answer in JSON too, with the reason.
    TempDir dir;
    // The header's JSON array is left unclosed; check --json must still print a parsable document
    // with valid false and the reason with file and line.
    writeText(dir.file("broken.fs"), "/*{ \"INPUTS\": [ }*/\nvoid main() {}\n");
    auto b = runCommand({kTool, "check", "--json", dir.file("broken.fs")});
    EXPECT_EQ(b.status, 1);
    auto broken = ov::composition::parseJson(b.out, &error);
    ASSERT_TRUE(broken && broken->dictionary()) << b.out;
    EXPECT_EQ(broken->dictionary()->find("valid")->boolean(), false);
    EXPECT_NE(b.out.find("broken.fs:1: the header is not valid JSON"), std::string::npos) << b.out;
}
