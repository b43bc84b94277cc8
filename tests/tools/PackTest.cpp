/*
 * Runs the built tool's pack and unpack subcommands end to end. pack reads a property-list
 * composition and writes command-line flags over its keys. It stores the result as a scrambled
 * payload inside a new bundle, along with the runner, the launcher and the plug-ins. unpack
 * reverses the scrambling and prints the settings. The tests cover round trips, binary format
 * kept, whole-bundle replacement, one-line errors that leave nothing behind, and help text. They
 * also check that shipped binaries lack debug sections, which stay in files beside the build.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "foundation/Bundle.h"
#include "foundation/Files.h"
#include "foundation/PropertyList.h"
#include "payload/Unscramble.h"
#include "support/TestSupport.h"

using namespace ov::foundation;
using ov::test::folderEntries;
using ov::test::runCommand;
using ov::test::TempDir;
using ov::test::writeText;

namespace {

const std::string kTool = OV_TOOL_PATH;

// Width 100 and resizable true are set here so that --width 640 and --no-resizable visibly
// override them.
const char* kComposition = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>rootPatch</key><dict><key>class</key><string>Patch</string></dict>
<key>net.tarvex.ov.width</key><real>100</real>
<key>net.tarvex.ov.resizable</key><true/>
</dict></plist>)";

// Records a failure and returns an empty dictionary when the file does not hold a dictionary
// property list.
Dictionary readPlistFile(const std::string& path) {
    auto parsed = readPropertyList(*readFile(path));
    EXPECT_TRUE(parsed.value && parsed.value->dictionary()) << path;
    return parsed.value && parsed.value->dictionary() ? *parsed.value->dictionary() : Dictionary{};
}

}  // namespace

TEST(Pack, RoundTripKeepsTheCompositionAndFlagsWin) {
    TempDir dir;
    writeText(dir.file("Glow.qtz"), kComposition);
    // "Glow %@ Show" is stored unchanged as the name. The executable and desktop file become
    // Glow-Show: the %@ token is dropped and the remaining words are joined with a hyphen.
    auto r = runCommand({kTool, "pack", dir.file("Glow.qtz"), "-o", dir.file("Glow"), "--name", "Glow %@ Show",
                         "--width", "640", "--no-resizable", "--closable", "--screen", "1", "--aspect-ratio", "16:9",
                         "--parameters", "2", "--help-url", "https://example.org/help", "--identifier",
                         "org.example.glow"});
    ASSERT_EQ(r.status, 0) << r.err;

    Bundle bundle = Bundle::atPath(dir.file("Glow"));
    EXPECT_EQ(bundle.bundleIdentifier(), "org.example.glow");
    EXPECT_EQ(*bundle.infoDictionary().find("helpURL"), Value("https://example.org/help"));
    EXPECT_EQ(*bundle.infoDictionary().find("CFBundleExecutable"), Value("Glow-Show"));
    EXPECT_TRUE(bundle.pathForResource("MainMenu", "ui"));
    EXPECT_TRUE(fileExists(dir.file("Glow/Glow-Show.desktop")));

    // The payload sits among the resources as .stub.qtz.
    auto payloadPath = bundle.pathForResource(".stub", "qtz");
    ASSERT_TRUE(payloadPath);
    auto scrambledBytes = *readFile(*payloadPath);
    // The scrambled payload must not parse as a property list.
    EXPECT_FALSE(readPropertyList(scrambledBytes).value) << "the payload is scrambled";

    auto u = runCommand({kTool, "unpack", dir.file("Glow"), "-o", dir.file("plain.qtz")});
    ASSERT_EQ(u.status, 0) << u.err;
    // unpack prints the settings, including closable, which only the flag set.
    EXPECT_NE(u.out.find("net.tarvex.ov.closable"), std::string::npos) << u.out;
    auto plainBytes = *readFile(dir.file("plain.qtz"));
    // The plain file has the same length as the scrambled payload.
    EXPECT_EQ(plainBytes.size(), scrambledBytes.size());

    Dictionary root = readPlistFile(dir.file("plain.qtz"));
    // rootPatch survives unchanged while the flags overwrite or add keys.
    EXPECT_EQ(*root.find("rootPatch"), Value(Dictionary{{"class", "Patch"}}));
    EXPECT_EQ(*root.find("name"), Value("Glow %@ Show"));
    EXPECT_EQ(*root.find("net.tarvex.ov.width"), Value(640));
    EXPECT_EQ(*root.find("net.tarvex.ov.resizable"), Value(false));
    EXPECT_EQ(*root.find("net.tarvex.ov.closable"), Value(true));
    // --screen 1 is stored as an integer, not a real.
    EXPECT_EQ(root.find("net.tarvex.ov.screen")->kind(), Value::Kind::Integer);
    // 16:9 becomes the real 16/9, about 1.778.
    EXPECT_NEAR(*root.find("net.tarvex.ov.aspectRatio")->real(), 16.0 / 9.0, 1e-12);
    EXPECT_EQ(*root.find("net.tarvex.ov.parameters"), Value(2));
    EXPECT_FALSE(root.contains("net.tarvex.ov.borderless")) << "only the given options are set";
}

TEST(Pack, BinaryCompositionsStayBinary) {
    TempDir dir;
    // The input is a binary property list, so unpack must hand back binary.
    auto bin = writePropertyList(Value(Dictionary{{"a", 1}}), PropertyListFormat::Binary);
    ASSERT_TRUE(writeFileAtomically(dir.file("b.qtz"), *bin));
    ASSERT_EQ(runCommand({kTool, "pack", dir.file("b.qtz"), "-o", dir.file("B")}).status, 0);
    ASSERT_EQ(runCommand({kTool, "unpack", dir.file("B"), "-o", dir.file("out")}).status, 0);
    auto parsed = readPropertyList(*readFile(dir.file("out")));
    EXPECT_EQ(parsed.format, PropertyListFormat::Binary);
    EXPECT_EQ(*parsed.value, Value(Dictionary{{"a", 1}}));
}

TEST(Pack, AnExistingBundleIsReplacedWhole) {
    TempDir dir;
    writeText(dir.file("c.qtz"), kComposition);
    ASSERT_EQ(runCommand({kTool, "pack", dir.file("c.qtz"), "-o", dir.file("App"), "--name", "First"}).status, 0);
    ASSERT_EQ(runCommand({kTool, "pack", dir.file("c.qtz"), "-o", dir.file("App"), "--name", "Second"}).status, 0);
    // Packing over App leaves no backup or temporary folder in the parent.
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"App", "c.qtz"})) << "no leftovers";
    // Only Second.desktop and Second.svg, with no First files, show that the old bundle was
    // replaced rather than merged.
    EXPECT_EQ(folderEntries(dir.file("App")),
              (std::vector<std::string>{".DirIcon", "AppRun", "Contents", "Second.desktop", "Second.svg"}));
    // The runner and the plug-ins built beside the tool travel in the bundle.
    EXPECT_EQ(::access(dir.file("App/Contents/Linux/Second").c_str(), X_OK), 0);
    EXPECT_EQ(::access(dir.file("App/AppRun").c_str(), X_OK), 0) << "AppRun leads to the runner";
    EXPECT_TRUE(fileExists(dir.file("App/Contents/PlugIns/Example.plugin/Info.plist")));
}

TEST(Pack, BadInputFailsWithOneLineAndWritesNothing) {
    TempDir dir;
    writeText(dir.file("good.qtz"), kComposition);
    writeText(dir.file("text.qtz"), "hello, not a property list");
    writeText(dir.file("array.qtz"), "<plist version=\"1.0\"><array><integer>1</integer></array></plist>");
    writeText(dir.file("file-in-the-way"), "x");
    makeDirectories(dir.file("folder-in-the-way"));
    writeText(dir.file("folder-in-the-way/keep"), "x");
    const std::string good = dir.file("good.qtz");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* says;
        std::string mustNotExist;
    };
    // Status 1 marks a bad input file or destination, and 2 a bad command line; mustNotExist is
    // empty where the destination already exists and must be kept.
    const Case cases[] = {
        {"missing file", {dir.file("nope.qtz"), "-o", dir.file("A")}, 1, "No such file", dir.file("A")},
        {"not a property list", {dir.file("text.qtz"), "-o", dir.file("A")}, 1, "not a property list", dir.file("A")},
        {"root not a dictionary", {dir.file("array.qtz"), "-o", dir.file("A")}, 1, "not a dictionary", dir.file("A")},
        {"destination folder missing", {good, "-o", dir.file("no/such/A")}, 1, "does not exist", dir.file("no")},
        {"destination is a file", {good, "-o", dir.file("file-in-the-way")}, 1, "not a bundle", ""},
        {"destination is a folder with files", {good, "-o", dir.file("folder-in-the-way")}, 1, "not a bundle", ""},
        {"width not a number", {good, "-o", dir.file("A"), "--width", "wide"}, 2, "--width", dir.file("A")},
        {"negative height", {good, "-o", dir.file("A"), "--height", "-3"}, 2, "--height", dir.file("A")},
        {"screen not an integer", {good, "-o", dir.file("A"), "--screen", "1.5"}, 2, "--screen", dir.file("A")},
        {"ratio with zero height", {good, "-o", dir.file("A"), "--aspect-ratio", "4:0"}, 2, "--aspect-ratio", dir.file("A")},
        {"negative parameters", {good, "-o", dir.file("A"), "--parameters", "-1"}, 2, "--parameters", dir.file("A")},
        {"empty name", {good, "-o", dir.file("A"), "--name", ""}, 2, "--name", dir.file("A")},
        {"unknown flag", {good, "-o", dir.file("A"), "--colour", "red"}, 2, "unknown option", dir.file("A")},
        {"identifier with a slash", {good, "-o", dir.file("A"), "--identifier", "../x"}, 2, "--identifier", dir.file("A")},
        {"width with a leading space", {good, "-o", dir.file("A"), "--width", " 640"}, 2, "--width", dir.file("A")},
        {"flag without its value", {good, "-o", dir.file("A"), "--width"}, 2, "needs a value", dir.file("A")},
        {"no destination", {good}, 2, "-o", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{kTool, "pack"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = runCommand(argv);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        // Exactly one newline on stderr for every case.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
        // Every message starts with the subcommand prefix.
        EXPECT_EQ(r.err.rfind("ovrelia pack: ", 0), 0u) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
        if (!c.mustNotExist.empty()) {
            EXPECT_FALSE(fileExists(c.mustNotExist)) << c.name;
        }
    }
    // Only the files made above remain, so no failed pack left a temporary folder.
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"array.qtz", "file-in-the-way", "folder-in-the-way",
                                                           "good.qtz", "text.qtz"}))
        << "no temporary folders left behind";
    // The non-empty folder in the way is left untouched.
    EXPECT_EQ(folderEntries(dir.file("folder-in-the-way")), (std::vector<std::string>{"keep"}));
}

TEST(Pack, UnpackRefusesWhatIsNotAPackedBundle) {
    TempDir dir;
    makeDirectories(dir.file("Empty/Contents/Resources"));
    makeDirectories(dir.file("Junk/Contents/Resources"));
    writeText(dir.file("Junk/Contents/Resources/.stub.qtz"), "random bytes that unscramble to noise");
    // A missing path, a bundle layout without .stub.qtz, and a payload that unscrambles to
    // something unparsable each fail with status 1.
    const std::pair<std::string, const char*> cases[] = {
        {dir.file("missing"), "not a bundle"},
        {dir.file("Empty"), "holds no payload"},
        {dir.file("Junk"), "not a property list"},
    };
    for (const auto& [path, says] : cases) {
        auto r = runCommand({kTool, "unpack", path});
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    }
}

TEST(Pack, EverySubcommandHasHelp) {
    for (const char* command : {"pack", "unpack"}) {
        auto r = runCommand({kTool, command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        // Help goes to stdout and starts with the usage line of that subcommand.
        EXPECT_EQ(r.out.rfind(std::string("usage: ovrelia ") + command, 0), 0u) << r.out;
    }
    // An unknown subcommand is a usage error, status 2.
    EXPECT_EQ(runCommand({kTool, "frobnicate"}).status, 2);
}

TEST(Pack, BinariesTravelWithoutDebugInformationWhichTheBuildKeepsBesideThem) {
#ifndef OV_SPLIT_DEBUG
    GTEST_SKIP() << "sanitizer builds keep debug information in their binaries, for their reports";
#else
    TempDir dir;
    writeText(dir.file("App.qtz"), kComposition);
    ASSERT_EQ(runCommand({kTool, "pack", dir.file("App.qtz"), "-o", dir.file("App")}).status, 0);
    std::string bin = parentPath(kTool);
    struct Case {
        std::string shipped, built;
    } cases[] = {
        {dir.file("App/Contents/Linux/App"), bin + "/ovrelia-runner"},
        {dir.file("App/AppRun"), bin + "/ovrelia-launcher"},
        {dir.file("App/Contents/PlugIns/Example.plugin/Example.so"), bin + "/PlugIns/Example.plugin/Example.so"},
    };
    for (const auto& c : cases) {
        // -S lists the section headers, and -W keeps long section names on one line.
        auto sections = runCommand({"/usr/bin/readelf", "-S", "-W", c.shipped});
        ASSERT_EQ(sections.status, 0) << sections.err;
        EXPECT_EQ(sections.out.find(".debug_info"), std::string::npos) << c.shipped;
        // .gnu_debuglink ties the shipped binary to its separate debug file.
        EXPECT_NE(sections.out.find(".gnu_debuglink"), std::string::npos) << c.shipped;
        auto debug = runCommand({"/usr/bin/readelf", "-S", "-W", c.built + ".debug"});
        // The full debug sections must sit in the .debug file next to the built binary.
        EXPECT_NE(debug.out.find(".debug_info"), std::string::npos) << "kept beside " << c.built;
        // gdb and the symbolizers match the two by build id.
        auto id = [](const std::string& file) {
            auto notes = runCommand({"/usr/bin/readelf", "-n", file}).out;
            auto at = notes.find("Build ID: ");
            // Keeps the whole "Build ID: ..." line or returns empty; the non-empty check on the
            // shipped side keeps two missing ids from passing as equal.
            return at == std::string::npos ? std::string() : notes.substr(at, notes.find('\n', at) - at);
        };
        EXPECT_FALSE(id(c.shipped).empty()) << c.shipped;
        EXPECT_EQ(id(c.shipped), id(c.built + ".debug")) << c.shipped;
    }
    // The debug file stays beside the build and is not copied into the bundle.
    EXPECT_FALSE(fileExists(dir.file("App/Contents/PlugIns/Example.plugin/Example.so.debug")));
#endif
}
