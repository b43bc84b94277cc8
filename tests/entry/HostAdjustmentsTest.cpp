// What the runner's entry installs in the engine: plug-ins from the bundle's
// PlugIns folder alone, and the iterator's replacement.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>

#include "composition/EngineSupport.h"
#include "composition/Macro.h"
#include "composition/Registry.h"
#include "entry/HostAdjustments.h"
#include "support/TestSupport.h"

using namespace ov::composition;
using namespace ov::foundation;
using ov::test::recorded;
using ov::test::writeText;

namespace fs = std::filesystem;

namespace {

// Both paths come from compile definitions. kExample names Example.plugin in its own folder,
// outside any test bundle, so loading it directly shows that the same plug-in is refused when it
// sits outside PlugIns.
const std::string kTestPlugIns = OV_TEST_PLUGINS;
const std::string kExample = std::string(OV_EXAMPLE_PLUGINS) + "/Example.plugin";

// Every path that reaches the kept loader is recorded. The loader returns true, so a path that
// gets through the filter reports success and leaves a trace that can be told apart from a
// refusal.
std::vector<std::string> gKeptLoaderSaw;
bool recordingLoader(GFNodeManager&, const std::string& path) {
    gKeptLoaderSaw.push_back(path);
    return true;
}

// Builds a minimal Info.plist that always names X.so as the executable. A non-null flag adds a
// GFPlugIn key whose value is an empty element named by flag, so "true" gives <true/>. A null flag
// leaves the key out.
std::string infoPlist(const char* flag) {
    std::string entries = "<key>CFBundleExecutable</key><string>X.so</string>";
    if (flag) entries += std::string("<key>GFPlugIn</key><") + flag + "/>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + entries + "</dict></plist>";
}

class HostAdjustmentsTest : public testing::Test {
protected:
    // Resets the node manager so no loader or patch from an earlier test carries over. Then
    // creates App/Contents/PlugIns inside a fresh temporary bundle; this is the folder each test
    // passes to install.
    void SetUp() override {
        GFNodeManager::resetForTesting();
        gKeptLoaderSaw.clear();
        ov::test::registerTestPatches();
        recorded() = {};
        plugIns = bundle.file("App/Contents/PlugIns");
        fs::create_directories(plugIns);
    }
    void TearDown() override {
        // install replaces the iterator's execute implementation, and a later test checks that it
        // differs from the default. Restoring the default here and resetting the manager keeps
        // each test independent.
        QCIterator::setExecuteImplementation(&QCIterator::defaultExecute);
        GFNodeManager::resetForTesting();
        ::unsetenv("XDG_DATA_HOME");
    }
    // A plug-in folder whose Info.plist carries `flag` ("true", "false", none
    // when null, or unreadable text).
    void plugIn(const std::string& path, const char* flag, bool unreadable = false) {
        // create_directories makes any parent folders too, such as Sub. The unreadable variant
        // starts with a control byte, so its text is not a property list at all.
        fs::create_directories(path);
        writeText(path + "/Info.plist", unreadable ? "\x01 not a property list" : infoPlist(flag));
    }
    ov::test::TempDir bundle;
    std::string plugIns;
};

}  // namespace

// The layout covers direct children with each GFPlugIn flag, a name without the dot, a folder that
// is not a plug-in, deeper folders, a sibling folder whose name only starts with PlugIns, and
// symbolic links inside PlugIns that point to plug-ins outside the bundle.
TEST_F(HostAdjustmentsTest, OnlyPlugInsInsideTheBundleReachALoader) {
    const std::string outside = bundle.file("outside");
    plugIn(plugIns + "/Patch.plugin", "true");
    plugIn(plugIns + "/Plain.plugin", "false");
    plugIn(plugIns + "/NoFlag.plugin", nullptr);
    plugIn(plugIns + "/Unreadable.plugin", nullptr, true);
    plugIn(plugIns + "/Dotlessplugin", "false");
    plugIn(plugIns + "/Sub/Deep.plugin", "false");
    plugIn(plugIns + "/Sub/DeepPatch.plugin", "true");
    plugIn(plugIns + "/NotOne", "false");
    plugIn(bundle.file("App/Contents/PlugInsX/Sibling.plugin"), "true");
    plugIn(outside + "/EvilPatch.plugin", "true");
    plugIn(outside + "/EvilPlain.plugin", "false");
    fs::create_directory_symlink(outside + "/EvilPatch.plugin", plugIns + "/LinkPatch.plugin");
    fs::create_directory_symlink(outside + "/EvilPlain.plugin", plugIns + "/LinkPlain.plugin");

    // The recording loader is set before install, so the path filter that install puts in front of
    // it keeps the recording loader as the one it calls.
    GFNodeManager::setLoadPlugInAtPathImplementation(recordingLoader);
    HostAdjustments::install(plugIns);
    // The offer list is taken once, after install, from a scan of the PlugIns folder, and each
    // case below looks its path up in it.
    auto offered = HostAdjustments::plugInsForQCPlugIn();

    struct Case {
        std::string path;
        bool reachesNodeManager;  // the path filter calls the loader it kept
        bool refusedAsOutside;    // with a log line naming the path
        bool offeredToQCPlugIn;   // by the scan of the PlugIns folder
    };
    // Only paths flagged true that resolve inside PlugIns reach the loader. False, missing or
    // unreadable flags, and the dotless name, go to the QCPlugIn offer instead; NotOne, though
    // flagged false, does not. A missing path, a sibling folder, ".." escapes, links out and the
    // PlugIns folder itself are refused and logged.
    const Case cases[] = {
        {plugIns + "/Patch.plugin", true, false, false},
        {plugIns + "/Plain.plugin", false, false, true},
        {plugIns + "/NoFlag.plugin", false, false, true},
        {plugIns + "/Unreadable.plugin", false, false, true},
        {plugIns + "/Dotlessplugin", false, false, true},
        {plugIns + "/Sub/Deep.plugin", false, false, false},
        {plugIns + "/Sub/DeepPatch.plugin", true, false, false},  // inside; the scan takes direct children only
        {plugIns + "/NotOne", false, false, false},
        {plugIns + "/Missing.plugin", false, true, false},
        {bundle.file("App/Contents/PlugInsX/Sibling.plugin"), false, true, false},
        {plugIns + "/../../../outside/EvilPatch.plugin", false, true, false},
        {outside + "/EvilPatch.plugin", false, true, false},
        {plugIns + "/LinkPatch.plugin", false, true, false},
        {plugIns + "/LinkPlain.plugin", false, true, false},
        {plugIns, false, true, false},
    };
    for (const auto& c : cases) {
        gKeptLoaderSaw.clear();
        // Refusals are reported on standard error, so it is captured around each load call alone.
        testing::internal::CaptureStderr();
        bool loaded = GFNodeManager::shared().loadPlugInAtPath(c.path);
        std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(loaded, c.reachesNodeManager) << c.path;
        EXPECT_EQ(!gKeptLoaderSaw.empty(), c.reachesNodeManager) << c.path;
        // The log line must quote the path exactly as it was passed, before any resolution. For
        // example, the ".." form must appear with its dots intact.
        bool refused = logged.find("plug-in " + c.path + " refused") != std::string::npos;
        EXPECT_EQ(refused, c.refusedAsOutside) << c.path << ": " << logged;
        bool isOffered = std::find(offered.begin(), offered.end(), c.path) != offered.end();
        EXPECT_EQ(isOffered, c.offeredToQCPlugIn) << c.path;
    }
    // Exactly four entries are offered. LinkPlain is a direct child flagged false, yet it is not
    // offered, because it resolves outside the bundle.
    EXPECT_EQ(offered.size(), 4u) << "Plain, NoFlag, Unreadable, Dotless; the link out is left out";
}

// Example.plugin supplies the ExampleScale patch and NotAPatch.plugin supplies PlainPlugInPatch.
// Duplicate.plugin, which would supply DuplicateOwn, is placed only under XDG_DATA_HOME, so it
// must never appear.
TEST_F(HostAdjustmentsTest, RealPlugInsLoadFromTheBundleAndNeverFromTheDataFolders) {
    fs::copy(kExample, plugIns + "/Example.plugin", fs::copy_options::recursive);
    fs::copy(kTestPlugIns + "/NotAPatch.plugin", plugIns + "/NotAPatch.plugin", fs::copy_options::recursive);
    // Where the author's tool finds plug-ins: the runner must not look there.
    ov::test::TempDir data;
    fs::create_directories(data.file("ovrelia/PlugIns"));
    fs::copy(kTestPlugIns + "/Duplicate.plugin", data.file("ovrelia/PlugIns/Duplicate.plugin"), fs::copy_options::recursive);
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);

    HostAdjustments::install(plugIns);
    // Loading from outside the bundle fails and registers nothing, so ExampleScale is still absent
    // until the bundle's own folder is loaded.
    EXPECT_FALSE(GFNodeManager::shared().loadPlugInAtPath(kExample)) << "the same plug-in outside the bundle";
    EXPECT_FALSE(GFNodeManager::shared().patchClass("ExampleScale"));
    QCPatch::loadPlugInsInFolder(plugIns);  // what loading the payload does
    EXPECT_TRUE(GFNodeManager::shared().patchClass("ExampleScale"));
    // Plug-ins without the patch flag register only through this one-time call. Even then, nothing
    // is taken from the data folder.
    QCPlugIn::loadAndRegisterAllPlugInsOnce();  // what the first composition does
    EXPECT_TRUE(GFNodeManager::shared().patchClass("PlainPlugInPatch"));
    EXPECT_FALSE(GFNodeManager::shared().patchClass("DuplicateOwn")) << "nothing from $XDG_DATA_HOME";
}

// The index is clamped to the range 0 through 4294967295 instead of being truncated. For example,
// 4294967297 would wrap to 1 if cut to 32 bits, but here it saturates to 4294967295, and every
// negative value gives 0.
TEST(IterationCount, IsTheIndexAsAnUnsigned32BitCountThatSaturates) {
    const std::pair<std::int64_t, std::uint32_t> cases[] = {
        {-5, 0},
        {0, 0},
        {3, 3},
        {4294967295LL, 4294967295u},
        {4294967297LL, 4294967295u},  // not 1
        {std::numeric_limits<std::int64_t>::max(), 4294967295u},
        {std::numeric_limits<std::int64_t>::min(), 0},
    };
    for (auto [index, count] : cases) EXPECT_EQ(iterationCount(index), count) << index;
}

TEST_F(HostAdjustmentsTest, TheIteratorRunsOncePerIndexAndStopsAtAFailure) {
    HostAdjustments::install(plugIns);
    EXPECT_NE(QCIterator::executeImplementation(), &QCIterator::defaultExecute);
    // Builds a root holding an Iterator named "loop" whose count input is the given plist value.
    // Inside it, IteratorVariables' currentIndex feeds a TestRecorder, which records each value
    // and fails at index failAt; -1 never matches.
    auto make = [](const std::string& count, int failAt) {
        auto report = ov::test::loadRootPatch(
            "<key>nodes</key><array><dict><key>id</key><string>loop</string><key>class</key><string>Iterator</string>"
            "<key>inputs</key><dict><key>count</key>" + count + "</dict><key>nodes</key><array>"
            "<dict><key>id</key><string>vars</string><key>class</key><string>IteratorVariables</string></dict>"
            "<dict><key>id</key><string>rec</string><key>class</key><string>TestRecorder</string>"
            "<key>inputs</key><dict><key>failAt</key><integer>" + std::to_string(failAt) + "</integer></dict></dict>"
            "</array><key>connections</key><array><string>vars.currentIndex -> rec.value</string></array>"
            "</dict></array>");
        EXPECT_TRUE(report.composition) << (report.errors.empty() ? "" : report.errors.front());
        return report.composition;
    };
    struct Case {
        const char* name;
        std::string count;
        int failAt;
        bool succeeds;
        std::vector<Value> seen;
        std::uint32_t indexAfter;
    };
    // A count of 4 records indices 0 to 3 and leaves _currentIndex at 4. With count 5 and failAt
    // 2, indices 0, 1 and 2 are recorded, evaluate returns false, and the index stays at 2. Zero,
    // negative and NaN counts all run nothing.
    const Case cases[] = {
        {"four", "<integer>4</integer>", -1, true, {0, 1, 2, 3}, 4},
        {"none", "<integer>0</integer>", -1, true, {}, 0},
        {"negative", "<integer>-3</integer>", -1, true, {}, 0},
        {"not a number", "<real>nan</real>", -1, true, {}, 0},
        {"failure at 2", "<integer>5</integer>", 2, false, {0, 1, 2}, 2},
        {"failure at 0", "<integer>5</integer>", 0, false, {0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorded() = {};
        auto composition = make(c.count, c.failAt);
        ASSERT_TRUE(composition);
        auto root = composition->instantiate();
        RenderState state;
        // Each case starts from a fresh instance and a fresh epoch, so no values or index are
        // carried over from the previous case.
        EXPECT_EQ(root->evaluate(state, state.nextEpoch()), c.succeeds);
        EXPECT_EQ(recorded().values, c.seen);
        auto* iterator = dynamic_cast<QCIterator*>(root->child("loop"));
        ASSERT_TRUE(iterator);
        // Reads the iterator's raw instance variables by name. This checks the state the
        // replacement execute leaves behind, not just its outputs.
        EXPECT_EQ(*static_cast<std::uint32_t*>(iterator->instanceVariable("_currentIndex")), c.indexAfter);
        // The 0x20 bit of byte 3 of _executionFlags must be set after both successful and failed
        // runs.
        EXPECT_EQ(static_cast<std::uint8_t*>(iterator->instanceVariable("_executionFlags"))[3] & 0x20, 0x20);
    }
}
