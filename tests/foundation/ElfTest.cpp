/*
 * Checks ELF reading and the library search built on it. readElf must report a file's needed
 * libraries, rpath, runpath, soname, interpreter, version definitions and version needs, and must
 * refuse non-ELF input with an error naming the file. LibrarySearch must find a library by name in
 * the dynamic loader's order of rpath, library path, runpath and system folders. Two helpers are
 * also covered: expandOrigin substitutes the origin token, and newestVersion picks the highest
 * numbered version.
 */
#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <filesystem>

#include "foundation/Elf.h"
#include "foundation/Files.h"
#include "support/TestSupport.h"

using namespace ov::foundation;
using ov::test::TempDir;
using ov::test::writeText;

namespace fs = std::filesystem;

namespace {

// Fixture binaries built for these tests: ovfix_main and the libovfix libraries it links.
const std::string kFixtures = OV_WALK_FIXTURES;

bool has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Reads the running test executable so the search matches its word size and machine. libraryPath
// is a colon-separated list that takes the place of LD_LIBRARY_PATH.
LibrarySearch hostSearch(std::string libraryPath = "") {
    auto self = readElf("/proc/self/exe");
    return LibrarySearch(self->is64, self->machine, std::move(libraryPath));
}

}  // namespace

TEST(Elf, ReadsWhatTheLoaderReads) {
    std::string error;
    auto main = readElf(kFixtures + "/ovfix_main", &error);
    ASSERT_TRUE(main) << error;
    EXPECT_TRUE(has(main->needed, "libovfix_left.so") && has(main->needed, "libovfix_right.so"));
    EXPECT_EQ(main->rpath, std::vector<std::string>{"$ORIGIN"});
    EXPECT_TRUE(main->runpath.empty());
    EXPECT_FALSE(main->interpreter.empty());

    // libc is located with no rpath or runpath, through the cache or default folders. Either of
    // two base version names is accepted.
    auto libc = readElf(*hostSearch().find("libc.so.6", {}, {}), &error);
    ASSERT_TRUE(libc) << error;
    EXPECT_EQ(libc->soname, "libc.so.6");
    EXPECT_TRUE(has(libc->versionDefinitions, "GLIBC_2.2.5") || has(libc->versionDefinitions, "GLIBC_2.17"));
    EXPECT_FALSE(has(libc->versionDefinitions, "libc.so.6")) << "the base definition names the file, not a version";

    auto left = readElf(kFixtures + "/libovfix_left.so", &error);
    ASSERT_TRUE(left) << error;
    EXPECT_EQ(left->soname, "libovfix_left.so");
    auto need = std::find_if(left->versionNeeds.begin(), left->versionNeeds.end(),
                             [](const auto& n) { return n.file == "libc.so.6"; });
    ASSERT_NE(need, left->versionNeeds.end());
    EXPECT_FALSE(need->versions.empty());
}

// The three inputs are text long enough for a header but without the ELF magic, a file holding
// only the magic and too short for a header, and a file that does not exist. Every error must name
// the path.
TEST(Elf, RefusesWhatIsNotElf) {
    TempDir dir;
    writeText(dir.file("text.so"), "not a library at all, but long enough to hold a header");
    writeText(dir.file("short"), "\x7f" "ELF");
    std::string error;
    for (const char* name : {"text.so", "short", "absent"}) {
        EXPECT_FALSE(readElf(dir.file(name), &error)) << name;
        EXPECT_NE(error.find(dir.file(name)), std::string::npos) << error;
    }
}

// rpath, env and runpath each hold a real copy of the leaf library. decoy holds a non-ELF file of
// the same name and comes first in the library path, so the search has to read candidates and skip
// what is not ELF.
TEST(Elf, TheSearchFollowsTheLoadersOrder) {
    TempDir dir;
    for (const char* folder : {"rpath", "env", "runpath", "decoy"}) fs::create_directories(dir.file(folder));
    std::string leaf = kFixtures + "/libovfix_leaf.so";
    for (const char* folder : {"rpath", "env", "runpath"})
        fs::copy_file(leaf, dir.file(std::string(folder) + "/libovfix_leaf.so"));
    writeText(dir.file("decoy/libovfix_leaf.so"), "not ELF: passed over");
    LibrarySearch search = hostSearch(dir.file("decoy") + ":" + dir.file("env"));
    const std::string name = "libovfix_leaf.so";

    // With rpath alone, rpath wins over env.
    EXPECT_EQ(search.find(name, {dir.file("rpath")}, {}), dir.file("rpath/" + name)) << "DT_RPATH first";
    // Once runpath is given, rpath is ignored, the decoy is passed over, and env is found before
    // runpath is tried.
    EXPECT_EQ(search.find(name, {dir.file("rpath")}, {dir.file("runpath")}), dir.file("env/" + name))
        << "a DT_RUNPATH turns DT_RPATH off and comes after LD_LIBRARY_PATH";
    EXPECT_EQ(hostSearch().find(name, {}, {dir.file("runpath")}), dir.file("runpath/" + name));
    // Without a library path, rpath or runpath, the fixture is not found in the system folders.
    EXPECT_EQ(hostSearch().find(name, {}, {}), std::nullopt);
    EXPECT_TRUE(hostSearch().find("libc.so.6", {}, {})) << "the cache or the default folders";
}

TEST(Elf, OriginAndVersions) {
    // Both the $ORIGIN and ${ORIGIN} forms are replaced by the given folder, and an absolute entry
    // is left unchanged.
    EXPECT_EQ(expandOrigin({"$ORIGIN/../Libraries", "${ORIGIN}/x", "/abs"}, "/b/Contents/Linux"),
              (std::vector<std::string>{"/b/Contents/Linux/../Libraries", "/b/Contents/Linux/x", "/abs"}));
    // A folder named like the token is not expanded again; a longer word is no token.
    EXPECT_EQ(expandOrigin({"$ORIGIN/lib", "$ORIGINAL/x", "$ORIGIN"}, "/a/$ORIGIN"),
              (std::vector<std::string>{"/a/$ORIGIN/lib", "$ORIGINAL/x", "/a/$ORIGIN"}));
    // Versions compare by numeric components, so 2.34 beats 2.4 and 2.2.5. Only names with the
    // exact prefix count, which rules out GLIBC_2.99 for GLIBCXX_. A non-numeric name like
    // GLIBC_PRIVATE is skipped, and when nothing matches the result is empty.
    struct Case {
        std::vector<std::string> versions;
        const char* prefix;
        const char* newest;
    } cases[] = {
        {{"GLIBC_2.4", "GLIBC_2.34", "GLIBC_2.2.5"}, "GLIBC_", "GLIBC_2.34"},
        {{"GLIBCXX_3.4.9", "GLIBCXX_3.4.30", "GLIBC_2.99"}, "GLIBCXX_", "GLIBCXX_3.4.30"},
        {{"GLIBC_PRIVATE", "GLIBC_2.3"}, "GLIBC_", "GLIBC_2.3"},
        {{"GCC_3.0"}, "GLIBC_", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(newestVersion(c.versions, c.prefix), c.newest) << c.newest;
}
