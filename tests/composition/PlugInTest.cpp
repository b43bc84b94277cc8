// Plug-ins: loading good and bad ones, and the loaders a host may replace.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "composition/EngineSupport.h"
#include "composition/Registry.h"
#include "support/TestSupport.h"

using namespace ov::composition;
using namespace ov::foundation;

namespace {

// Folder holding the test plug-ins; every path built by plugIn() below starts here.
const std::string kTestPlugIns = OV_TEST_PLUGINS;
const std::string kExample = std::string(OV_EXAMPLE_PLUGINS) + "/Example.plugin";

// For example, plugIn("NoEntry") gives kTestPlugIns + "/NoEntry.plugin".
std::string plugIn(const std::string& name) { return kTestPlugIns + "/" + name + ".plugin"; }

std::vector<std::string> gSeenPaths;
// Replacement loader that opens nothing: it only records each path it is handed and reports
// failure, so the folder test can compare gSeenPaths with the paths it expected.
bool recordingLoader(GFNodeManager&, const std::string& path) {
    gSeenPaths.push_back(path);
    return false;
}

// Counts calls to the replacement load-all routine installed in the standard-folders test.
int gLoadAllCalls = 0;
void countingLoadAll() { ++gLoadAllCalls; }

// Each test starts from a fresh process's registry, whatever ran before it.
class PlugIns : public testing::Test {
protected:
    // The shared manager is reset and the recorders cleared, so classes and counts from an earlier
    // test cannot leak in.
    void SetUp() override {
        GFNodeManager::resetForTesting();
        gSeenPaths.clear();
        gLoadAllCalls = 0;
    }
    // The XDG variables set by the last test are removed and the manager is reset again, so later
    // suites do not see plug-in classes loaded here.
    void TearDown() override {
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_DATA_DIRS");
        GFNodeManager::resetForTesting();
    }
};

}  // namespace

// ExampleScale is absent before the load and present after it, with the plug-in path as its
// origin. The root patch then feeds 3 into its value input and the published output r must read 6.
TEST_F(PlugIns, AGoodPatchPlugInAddsItsClass) {
    auto& manager = GFNodeManager::shared();
    EXPECT_FALSE(manager.patchClass("ExampleScale"));
    EXPECT_TRUE(isPatchPlugIn(kExample));
    EXPECT_TRUE(manager.loadPlugInAtPath(kExample));
    const PatchClass* c = manager.patchClass("ExampleScale");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->origin, kExample);

    auto report = ov::test::loadRootPatch(
        "<key>nodes</key><array><dict><key>id</key><string>s</string><key>class</key><string>ExampleScale</string>"
        "<key>inputs</key><dict><key>value</key><real>3</real></dict></dict></array>"
        "<key>publishedOutputs</key><array><dict><key>key</key><string>r</string><key>port</key><string>s.result</string></dict></array>");
    ASSERT_TRUE(report.composition) << report.errors.front();
    auto root = report.composition->instantiate();
    RenderState s;
    root->evaluate(s, s.nextEpoch());
    EXPECT_EQ(root->output("r")->value(), Value(6.0));
    // The class is already registered, so a second load of the same path reports false.
    EXPECT_FALSE(manager.loadPlugInAtPath(kExample)) << "loading it again adds nothing";
}

TEST_F(PlugIns, BadPlugInsAreLoggedAndSkipped) {
    struct Case {
        std::string path;
        bool loads;
        const char* says;
    };
    // Duplicate still loads (true) but logs a refusal for the class that a built-in already
    // defines; each other case fails and logs its reason, and a path that does not exist is
    // reported the same way as NotAPatch.
    const Case cases[] = {
        {plugIn("Duplicate"), true, "refused: built-in defines it already"},
        {plugIn("NoEntry"), false, "exports no ovRegisterPatches"},
        {plugIn("Throws"), false, "out of luck"},
        {plugIn("NotAPatch"), false, "not a patch plug-in"},
        {kTestPlugIns + "/Missing.plugin", false, "not a patch plug-in"},
    };
    for (const auto& c : cases) {
        // Stderr is captured around each load because failures are reported only through the log
        // and the boolean result.
        testing::internal::CaptureStderr();
        bool loaded = GFNodeManager::shared().loadPlugInAtPath(c.path);
        std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(loaded, c.loads) << c.path;
        EXPECT_NE(logged.find(c.says), std::string::npos) << c.path << ": " << logged;
    }
    // The built-in Sprite keeps its origin, while the class that only Duplicate defines is still
    // added.
    EXPECT_EQ(GFNodeManager::shared().patchClass("Sprite")->origin, "built-in");
    EXPECT_TRUE(GFNodeManager::shared().patchClass("DuplicateOwn"));
}

TEST_F(PlugIns, PlugInsThatAreNotPatchPlugInsBelongToQCPlugIn) {
    // QCPlugIn refuses a patch plug-in and accepts NotAPatch, whose class then shows up in the
    // manager's registry.
    EXPECT_FALSE(QCPlugIn::loadPlugInAtPath(kExample)) << "a patch plug-in";
    EXPECT_TRUE(QCPlugIn::loadPlugInAtPath(plugIn("NotAPatch")));
    EXPECT_TRUE(GFNodeManager::shared().patchClass("PlainPlugInPatch"));
}

TEST_F(PlugIns, LoadingAFolderGoesThroughTheReplaceableLoader) {
    auto previous = GFNodeManager::setLoadPlugInAtPathImplementation(recordingLoader);
    // Installing a loader returns the one it replaces, which is the default on a fresh manager.
    EXPECT_EQ(previous, &GFNodeManager::defaultLoadPlugInAtPath);
    ov::test::TempDir dir;
    // The nested plug-in and the folder without the .plugin suffix are decoys that must not reach
    // the loader.
    std::filesystem::create_directories(dir.file("nested/Deep.plugin"));
    std::filesystem::create_directories(dir.file("Direct.plugin"));
    std::filesystem::create_directories(dir.file("NotAPlugin"));
    QCPatch::loadPlugInsInFolder(dir.path());
    // The previous loader is restored before the final check, so the recorder stays installed no
    // longer than the folder walk.
    GFNodeManager::setLoadPlugInAtPathImplementation(previous);
    EXPECT_EQ(gSeenPaths, std::vector<std::string>{dir.file("Direct.plugin")}) << "direct children ending in .plugin only";
}

TEST_F(PlugIns, TheStandardFoldersLoadOnceThroughTheReplaceableRoutine) {
    auto previous = QCPlugIn::setLoadAndRegisterAllPlugInsImplementation(countingLoadAll);
    EXPECT_EQ(previous, &QCPlugIn::defaultLoadAndRegisterAllPlugIns);
    // Two compositions are loaded, but the load-all routine must run only before the first.
    ov::test::loadRootPatch("");
    ov::test::loadRootPatch("");
    EXPECT_EQ(gLoadAllCalls, 1) << "once, before the first composition";
    QCPlugIn::setLoadAndRegisterAllPlugInsImplementation(previous);
}

TEST_F(PlugIns, TheDefaultRoutineReadsTheXdgDataFolders) {
    ov::test::TempDir dir;
    ::setenv("XDG_DATA_HOME", dir.file("home").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (dir.file("a") + ":relative:" + dir.file("b")).c_str(), 1);
    EXPECT_EQ(QCPlugIn::standardPlugInFolders(),
              (std::vector<std::string>{dir.file("home/ovrelia/PlugIns"), dir.file("a/ovrelia/PlugIns"),
                                        dir.file("b/ovrelia/PlugIns")}));
    std::filesystem::create_directories(dir.file("b/ovrelia/PlugIns"));
    // The example plug-in is linked into the last standard folder; loading an empty root patch
    // runs the default routine, which finds it there.
    std::filesystem::create_directory_symlink(kExample, dir.file("b/ovrelia/PlugIns/Example.plugin"));
    EXPECT_FALSE(GFNodeManager::shared().patchClass("ExampleScale"));
    ov::test::loadRootPatch("");
    EXPECT_TRUE(GFNodeManager::shared().patchClass("ExampleScale"));
}
