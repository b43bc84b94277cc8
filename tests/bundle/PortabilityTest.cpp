// Bundles packed here, run on clean Debian systems that have only what a
// desktop has for a GTK program (scripts/roots.sh builds and caches them).

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <set>

#include "composition/ImageBuffer.h"
#include "foundation/Files.h"
#include "bundle/BundleSupport.h"
#include "support/TestSupport.h"

using ov::test::runCommand;
using ov::test::TempDir;

namespace fs = std::filesystem;

namespace {

const std::string kSource = OV_SOURCE_DIR;
using ov::test::kBin;

// The outcome of one run, parsed from the stdout of run-in-root.sh. status stays -1 when no status
// line came, and all keeps stdout and stderr together for failure messages.
struct RootRun {
    bool alive = false;
    std::string screenshot;
    int status = -1;
    std::string stderrText, all;
};

class Portability : public ::testing::Test {
protected:
    // Runs once for the whole suite. roots.sh prints one root path per line, each keyed by its
    // last component, so ".../bookworm" becomes "bookworm". Its stderr is kept as the skip reason.
    // With no roots nothing is packed and dir_ stays null, so every test skips through have().
    static void SetUpTestSuite() {
        auto built = runCommand({"/bin/bash", kSource + "/scripts/roots.sh", "bookworm", "trixie", "bullseye"});
        // 77: some or all could not be built here, and it says why.
        ASSERT_TRUE(built.status == 0 || built.status == 77) << built.err;
        skipReason_ = new std::string(built.err);
        roots_ = new std::map<std::string, std::string>;
        std::istringstream lines(built.out);
        for (std::string line; std::getline(lines, line);) (*roots_)[ov::foundation::lastPathComponent(line)] = line;
        if (roots_->empty()) return;

        dir_ = new TempDir;
        // Packs a source into a 640x360 bundle named as given, inside the suite's temporary
        // directory.
        auto pack = [](const std::string& source, const std::string& name) {
            auto r = runCommand({kBin + "/ovrelia", "pack", source, "-o", dir_->file(name), "--name", name, "--width",
                                 "640", "--height", "360"});
            ASSERT_EQ(r.status, 0) << r.err;
        };
        pack(kSource + "/examples/hello.qtz", "Hello");
        pack(kSource + "/tests/bundle/fixtures/portable.fs", "Shader");
        // The control: the demo without what it carries.
        fs::copy(dir_->file("Hello"), dir_->file("Bare"), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::remove_all(dir_->file("Bare/Contents/Libraries"));
    }
    static void TearDownTestSuite() {
        // Nulling the pointers after freeing them makes have() report no roots from then on.
        delete dir_, delete roots_, delete skipReason_;
        dir_ = nullptr, roots_ = nullptr, skipReason_ = nullptr;
    }
    // The test's systems, or a skip saying why they are not there.
    bool have(std::initializer_list<const char*> suites) {
        for (const char* suite : suites) {
            if (!roots_ || !roots_->count(suite)) return false;
        }
        return true;
    }

    // Each suite and bundle pair gets its own screenshot, such as "bookworm-Hello.png". The
    // removed entries are appended after the fixed arguments, as the GTK test does with its
    // library glob.
    static RootRun run(const std::string& suite, const std::string& bundle, const std::vector<std::string>& removed = {}) {
        std::string shot = dir_->file(suite + "-" + bundle + ".png");
        std::vector<std::string> argv{kSource + "/tests/bundle/run-in-root.sh", roots_->at(suite), dir_->file(bundle),
                                      kBin + "/ovrelia-screenshot", shot, "3"};
        argv.insert(argv.end(), removed.begin(), removed.end());
        auto r = runCommand(argv);
        RootRun out;
        out.all = r.out + r.err;
        std::istringstream lines(r.out);
        // Lines are matched by prefix, since rfind at position 0 finds only a leading match. 11, 7
        // and 8 are the prefix lengths, so "status 127" gives 127. The stderr lines are joined
        // back with newlines.
        for (std::string line; std::getline(lines, line);) {
            if (line == "alive yes") out.alive = true;
            else if (line.rfind("screenshot ", 0) == 0) out.screenshot = line.substr(11);
            else if (line.rfind("status ", 0) == 0) out.status = std::stoi(line.substr(7));
            else if (line.rfind("stderr: ", 0) == 0) out.stderrText += line.substr(8) + "\n";
        }
        return out;
    }

    // Distinct colours in the middle of the screen, where openbox puts the
    // window and its content (not the frame) is: one for a blank window.
    static std::size_t coloursInTheMiddle(const std::string& png) {
        // An unreadable PNG counts as no colours at all, which fails the "more than one" check.
        auto image = ov::composition::ImageBuffer::fromFile(png, nullptr);
        if (!image) return 0;
        std::set<std::array<int, 3>> colours;
        int cx = image->pixelsWide() / 2, cy = image->pixelsHigh() / 2;
        // Samples every sixth pixel within 200 to either side and 120 above and below the centre,
        // a grid of 67 by 41 points.
        for (int y = cy - 120; y <= cy + 120; y += 6) {
            for (int x = cx - 200; x <= cx + 200; x += 6) colours.insert(ov::test::rgb(*image, x, y));
        }
        return colours.size();
    }

    // Static, so the roots and packed bundles are built once and shared by every test in the
    // suite.
    static inline TempDir* dir_ = nullptr;
    static inline std::map<std::string, std::string>* roots_ = nullptr;
    static inline std::string* skipReason_ = nullptr;
};

}  // namespace

TEST_F(Portability, BundlesStartDrawAndEndCleanlyOnCleanSystems) {
    if (!have({"bookworm", "trixie"})) GTEST_SKIP() << "no clean system to run on: " << *skipReason_;
    for (const char* suite : {"bookworm", "trixie"}) {
        for (const char* bundle : {"Hello", "Shader"}) {
            SCOPED_TRACE(std::string(bundle) + " on " + suite);
            RootRun r = run(suite, bundle);
            EXPECT_TRUE(r.alive) << r.all;
            ASSERT_FALSE(r.screenshot.empty()) << r.all;
            // More than one colour near the centre means the window drew something rather than a
            // uniform picture.
            EXPECT_GT(coloursInTheMiddle(r.screenshot), 1u) << "a uniform picture: " << r.screenshot;
            EXPECT_EQ(r.status, 0) << r.all;
            // The dynamic loader's missing-library message must not appear, even when the program
            // otherwise ran.
            EXPECT_EQ(r.stderrText.find("error while loading shared libraries"), std::string::npos) << r.stderrText;
        }
    }
}

TEST_F(Portability, WithoutItsCarriedLibrariesABundleDoesNotStartThere) {
    if (!have({"bookworm", "trixie"})) GTEST_SKIP() << "no clean system to run on: " << *skipReason_;
    for (const char* suite : {"bookworm", "trixie"}) {
        SCOPED_TRACE(suite);
        RootRun r = run(suite, "Bare");
        EXPECT_FALSE(r.alive);
        // Status 127 with the missing Lua library named shows that the bundle cannot load without
        // the libraries it carries.
        EXPECT_EQ(r.status, 127) << r.all;
        EXPECT_NE(r.stderrText.find("liblua5.4.so.0"), std::string::npos) << r.all;
    }
}

TEST_F(Portability, ASystemWithoutGtkIsToldWhatToInstall) {
    if (!have({"bookworm"})) GTEST_SKIP() << "no clean system to run on: " << *skipReason_;
    // The glob removes GTK's shared library from the root for this run. The bundle's own message
    // must then replace the loader's, word for word.
    RootRun r = run("bookworm", "Hello", {"usr/lib/x86_64-linux-gnu/libgtk-3.so.0*"});
    EXPECT_FALSE(r.alive);
    EXPECT_EQ(r.status, 127) << r.all;
    EXPECT_EQ(r.stderrText,
              "Hello cannot start: libgtk-3.so.0 (GTK 3) is not installed: install GTK 3 (Debian and Ubuntu: "
              "libgtk-3-0, or libgtk-3-0t64; Fedora: gtk3; Arch: gtk3)\n");
}

TEST_F(Portability, AnOlderCLibraryIsNamedInsteadOfTheLoadersMessage) {
    if (!have({"bullseye"})) GTEST_SKIP() << "no clean system to run on: " << *skipReason_;
    // Debian 11: glibc 2.31, older than the build machine's; its newest symbol version is 2.30.
    RootRun r = run("bullseye", "Hello");
    EXPECT_FALSE(r.alive);
    EXPECT_EQ(r.status, 127) << r.all;
    // The message must begin the stderr text. The missing version varies, so only its prefix is
    // fixed, and the newline count below keeps the output to one line.
    EXPECT_EQ(r.stderrText.rfind("Hello cannot start: libc.so.6 (the GNU C library) is older than it needs: it lacks "
                                 "GLIBC_2.",
                                 0),
              0u)
        << r.stderrText;
    EXPECT_NE(r.stderrText.find("(the newest here is GLIBC_2.30)"), std::string::npos) << r.stderrText;
    EXPECT_EQ(std::count(r.stderrText.begin(), r.stderrText.end(), '\n'), 1) << r.stderrText;
}
