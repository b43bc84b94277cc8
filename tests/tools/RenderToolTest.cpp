// ovrelia render, check and classes, run as a user runs them.

#include <gtest/gtest.h>

#include "foundation/Files.h"
#include "support/TestSupport.h"

using ov::test::runCommand;
using ov::test::TempDir;
using ov::test::writeText;

namespace {

const std::string kTool = OV_TOOL_PATH;
const std::string kHello = std::string(OV_SOURCE_DIR) + "/examples/hello.qtz";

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
    ASSERT_GT(png->size(), 24u);
    // Width and height sit big-endian in the PNG header's IHDR chunk.
    auto be32 = [&](std::size_t at) { return (*png)[at] << 24 | (*png)[at + 1] << 16 | (*png)[at + 2] << 8 | (*png)[at + 3]; };
    EXPECT_EQ(be32(16), 320);
    EXPECT_EQ(be32(20), 180);
}

TEST(RenderTool, BadInvocationsSayWhatIsWrong) {
    TempDir dir;
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{kHello, "-o", dir.file("x.png"), "--set", "nosuch=1"}, "no input \"nosuch\""},
        // Values the input cannot take are refused, not turned into black.
        {{kHello, "-o", dir.file("x.png"), "--set", "tint=#12345"}, "a colour is #rrggbb or #rrggbbaa"},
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

TEST(CheckTool, ReportsEveryErrorWithItsNode) {
    TempDir dir;
    writeText(dir.file("structure.qtz"),
              composition("<key>nodes</key><array><dict><key>id</key><string>a</string><key>class</key><string>Nope</string></dict>"
                          "<dict><key>id</key><string>b</string><key>class</key><string>Alsonope</string></dict></array>"));
    auto r = runCommand({kTool, "check", dir.file("structure.qtz")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("rootPatch/a: unknown class \"Nope\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rootPatch/b: unknown class \"Alsonope\""), std::string::npos) << r.out;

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
    EXPECT_EQ(runCommand({kTool, "classes", "Spritz"}).status, 1);
}
