/*
 * Tests the library planner and the packing tool on prebuilt ELF fixtures. walk plans from an
 * executable and its plug-ins, using the system library search built for that executable. A plan
 * splits libraries into carried ones, which are copied into a bundle and record their source and
 * what needs them, and platform needs, which are only checked and keep the symbol versions asked
 * for. libovfix_leaf.so is needed by both libovfix_left.so and libovfix_right.so, so it tests
 * deduplication. Later tests copy the tool, runner and launcher into a private folder and run pack
 * and unpack, so the plan can be seen in a real bundle and its Carried.plist.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "foundation/Elf.h"
#include "foundation/Files.h"
#include "foundation/PropertyList.h"
#include "support/TestSupport.h"
#include "tools/ovrelia/Arguments.h"
#include "tools/ovrelia/Libraries.h"

using namespace ov::foundation;
using ov::test::folderEntries;
using ov::test::runCommand;
using ov::test::TempDir;
using ov::test::writeText;

namespace fs = std::filesystem;

namespace {

// Folder of prebuilt fixture binaries, supplied by the build.
const std::string kFixtures = OV_WALK_FIXTURES;
// The built tool; its folder also holds the runner and the launcher.
const std::string kTool = OV_TOOL_PATH;

std::string fixture(const std::string& name) { return kFixtures + "/" + name; }

// Sonames as a set, so order does not matter; duplicates collapse, which is why callers also
// compare counts.
std::set<std::string> carriedNames(const ov::tool::LibraryPlan& plan) {
    std::set<std::string> names;
    for (const auto& library : plan.carried) names.insert(library.soname);
    return names;
}

// The same search, made for the executable, serves the executable and every plug-in.
ov::tool::LibraryPlan walk(const std::string& executable, const std::vector<std::string>& plugIns) {
    return ov::tool::planLibraries(executable, plugIns, ov::tool::systemLibrarySearch(executable));
}

}  // namespace

TEST(Libraries, TheWalkCarriesWhatIsNotPlatformWithItsOwnNeeds) {
    struct Case {
        const char* name;
        std::vector<std::string> plugIns;
        std::set<std::string> carried;
    } cases[] = {
        {"the executable alone", {}, {"libovfix_left.so", "libovfix_right.so", "libovfix_leaf.so"}},
        {"with a plug-in", {fixture("libovfix_plugin.so")},
         {"libovfix_left.so", "libovfix_right.so", "libovfix_leaf.so", "libovfix_plugindep.so"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plan = walk(fixture("ovfix_main"), c.plugIns);
        EXPECT_EQ(carriedNames(plan), c.carried);
        // The set hides duplicates, so a leaf carried twice, once through each of its two needers,
        // would show only in this count.
        EXPECT_EQ(plan.carried.size(), c.carried.size()) << "a library reached twice is carried once";
        for (const auto& library : plan.carried) {
            EXPECT_EQ(ov::tool::platformRow(library.soname), nullptr) << library.soname << " is platform";
            // realPath on both sides lets symlinked paths compare equal; each carried library must
            // resolve to its fixture file.
            EXPECT_EQ(realPath(library.source), realPath(fixture(library.soname)));
        }
        std::set<std::string> platform;
        for (const auto& need : plan.platform) platform.insert(need.soname);
        EXPECT_TRUE(platform.count("libm.so.6") && platform.count("libc.so.6")) << "needed, checked, never carried";
        // The plug-in alone needs libX11: the runner starts without it.
        EXPECT_EQ(platform.count("libX11.so.6"), c.plugIns.size());
        // plugInsOnly is true exactly for libX11, the need reached only through the plug-in.
        for (const auto& need : plan.platform) EXPECT_EQ(need.plugInsOnly, need.soname == "libX11.so.6") << need.soname;
        EXPECT_EQ(plan.interpreter.empty(), false);
    }
}

TEST(Libraries, ALibraryReachedTwiceNamesEveryoneThatNeedsIt) {
    auto plan = walk(fixture("ovfix_main"), {});
    auto leaf = std::find_if(plan.carried.begin(), plan.carried.end(),
                             [](const auto& l) { return l.soname == "libovfix_leaf.so"; });
    ASSERT_NE(leaf, plan.carried.end());
    EXPECT_EQ(std::set<std::string>(leaf->neededBy.begin(), leaf->neededBy.end()),
              (std::set<std::string>{"libovfix_left.so", "libovfix_right.so"}));
}

TEST(Libraries, PlatformNeedsKeepTheSymbolVersionsAsked) {
    auto plan = walk(fixture("ovfix_main"), {});
    for (const auto& need : plan.platform) {
        if (need.soname != "libc.so.6") continue;
        // A platform need must keep the versions asked for; for libc every one carries the GLIBC_
        // prefix.
        ASSERT_FALSE(need.versions.empty());
        for (const auto& v : need.versions) EXPECT_EQ(v.rfind("GLIBC_", 0), 0u) << v;
        // Only the first libc need is checked; returning here skips the FAIL below.
        return;
    }
    FAIL() << "no need of libc.so.6";
}

TEST(Libraries, AMissingDependencyIsAnErrorNamingItAndWhatNeedsIt) {
    TempDir dir;
    // Without the leaf beside them, the copies of left and right have a need the walk cannot
    // resolve.
    for (const char* name : {"ovfix_main", "libovfix_left.so", "libovfix_right.so"})
        fs::copy_file(fixture(name), dir.file(name));
    try {
        walk(dir.file("ovfix_main"), {});
        // Reached only if planLibraries returns instead of throwing ToolError.
        FAIL() << "the leaf is nowhere to be found";
    } catch (const ov::tool::ToolError& e) {
        std::string message = e.what();
        EXPECT_NE(message.find("cannot find libovfix_leaf.so"), std::string::npos) << message;
        // The message must name both the missing library and one library that needs it.
        EXPECT_NE(message.find("libovfix_left.so needs"), std::string::npos) << message;
    }
}

TEST(Libraries, ThePlatformTableNamesEveryFamilyWithAReason) {
    struct Case {
        const char* soname;
        bool platform;
    } cases[] = {
        {"libc.so.6", true},          {"ld-linux-x86-64.so.2", true},  {"libstdc++.so.6", true},
        {"libEGL.so.1", true},        {"libdrm_amdgpu.so.1", true},    {"libxcb-shm.so.0", true},
        {"libgtk-3.so.0", true},      {"libharfbuzz.so.0", true},      {"libwayland-client.so.0", true},
        {"liblua5.4.so.0", false},    {"libplist-2.0.so.3", false},    {"libplist-2.0.so.4", false},
        {"libXss.so.1", false},       {"libXtst.so.6", false},         {"libsystemd.so.0", false},
        {"libjson-glib-1.0.so.0", false},
        // Not brought by GTK 3: a desktop may lack them, so a bundle carries them.
        {"libxcb-icccm.so.4", false}, {"libharfbuzz-subset.so.0", false},
    };
    // Lookup covers whole families such as libdrm_amdgpu and libxcb-shm. Neighbours such as
    // libxcb-icccm and libharfbuzz-subset stay off the table, and so does each libplist-2.0
    // version.
    for (const auto& c : cases) EXPECT_EQ(ov::tool::platformRow(c.soname) != nullptr, c.platform) << c.soname;
    // Every row must give a reason and an install hint; a row's opens entry names a library loaded
    // at run time, which must itself be on the table.
    for (const auto& row : ov::tool::platformTable()) {
        EXPECT_FALSE(row.reason.empty()) << row.pattern;
        EXPECT_FALSE(row.install.empty()) << row.pattern;
        if (!row.opens.empty()) {
            EXPECT_NE(ov::tool::platformRow(row.opens), nullptr) << row.opens;
        }
    }
}

TEST(Libraries, WhatAPlatformLibraryOpensAtRunTimeIsNeededToo) {
    // The runner draws through libepoxy, which opens libEGL.so.1 itself.
    std::string runner = parentPath(kTool) + "/ovrelia-runner";
    // Walks the real built runner rather than a fixture.
    auto plan = walk(runner, {});
    auto needs = [&](const std::string& soname) {
        return std::any_of(plan.platform.begin(), plan.platform.end(), [&](const auto& n) { return n.soname == soname; });
    };
    EXPECT_TRUE(needs("libepoxy.so.0"));
    EXPECT_TRUE(needs("libEGL.so.1"));
    EXPECT_FALSE(needs("libGL.so.1")) << "only what is opened for sure";
}

// The tool, the runner and the launcher copied into a folder of their own,
// with a plug-in that needs a library of its own beside them.
struct ToolCopy {
    TempDir dir;
    // Declared after dir so dir.file can build the path.
    std::string tool = dir.file("bin/ovrelia");

    // Passing false leaves libovfix_plugindep.so out, so pack cannot resolve the plug-in's own
    // need.
    explicit ToolCopy(bool withPlugInDependency) {
        std::string bin = parentPath(kTool);
        fs::create_directories(dir.file("bin/PlugIns/Fix.plugin"));
        for (const char* name : {"ovrelia", "ovrelia-runner", "ovrelia-launcher"})
            fs::copy_file(bin + "/" + name, dir.file(std::string("bin/") + name));
        fs::copy_file(fixture("libovfix_plugin.so"), dir.file("bin/PlugIns/Fix.plugin/libovfix_plugin.so"));
        if (withPlugInDependency)
            fs::copy_file(fixture("libovfix_plugindep.so"), dir.file("bin/PlugIns/Fix.plugin/libovfix_plugindep.so"));
        // A minimal composition: a dictionary whose rootPatch has class Patch.
        writeText(dir.file("c.qtz"), "<plist version=\"1.0\"><dict><key>rootPatch</key><dict><key>class</key>"
                                     "<string>Patch</string></dict></dict></plist>");
        fs::create_directories(dir.file("out"));
    }
};

TEST(Libraries, PackCarriesThePlugInsLibrariesAndListsThem) {
    ToolCopy copy(true);
    auto r = runCommand({copy.tool, "pack", copy.dir.file("c.qtz"), "-o", copy.dir.file("out/App")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string libraries = copy.dir.file("out/App/Contents/Libraries");
    EXPECT_TRUE(fileExists(libraries + "/libovfix_plugindep.so")) << r.out;
    // liblua5.4.so.0 is off the platform table, so the runner's copy must be carried.
    EXPECT_TRUE(fileExists(libraries + "/liblua5.4.so.0")) << "the runner's own";
    for (const auto& name : folderEntries(libraries))
        EXPECT_EQ(ov::tool::platformRow(name), nullptr) << name << " is part of the platform";
    // libovfix_plugindep.so comes from no package, so pack reports the missing licence instead of
    // failing.
    EXPECT_NE(r.out.find("no licence found for libovfix_plugindep.so"), std::string::npos) << r.out;

    // Carried.plist holds CarriedLibraries, an array of dictionaries with Library and NeededBy,
    // and Package and Licence when known.
    auto list = readPropertyList(*readFile(libraries + "/Carried.plist"));
    ASSERT_TRUE(list.value && list.value->dictionary());
    bool listed = false;
    for (const Value& entry : *list.value->dictionary()->find("CarriedLibraries")->array()) {
        const Dictionary& d = *entry.dictionary();
        if (*d.find("Library") == Value("libovfix_plugindep.so")) {
            listed = true;
            // NeededBy names the plug-in's library file, not its .plugin folder.
            EXPECT_EQ(*d.find("NeededBy"), Value(Array{Value("libovfix_plugin.so")}));
            EXPECT_FALSE(d.contains("Licence"));
        }
        if (*d.find("Library") == Value("liblua5.4.so.0")) {
            // Installed from Debian's archive (scripts/setup.sh): its package
            // is named and its copyright file travels with it.
            EXPECT_EQ(*d.find("Package"), Value("liblua5.4-0"));
            ASSERT_TRUE(d.contains("Licence"));
            // Licence names a file relative to the Libraries folder.
            EXPECT_TRUE(fileExists(libraries + "/" + *d.find("Licence")->string()));
        }
    }
    EXPECT_TRUE(listed);

    auto u = runCommand({copy.tool, "unpack", copy.dir.file("out/App")});
    ASSERT_EQ(u.status, 0) << u.err;
    // Cuts out unpack's listing line for libovfix_plugindep.so, found by its two-space indent, so
    // the no-package text is checked on that line alone.
    auto line = u.out.substr(u.out.find("  libovfix_plugindep.so"));
    line = line.substr(0, line.find('\n'));
    EXPECT_NE(line.find("(from no package), no licence text"), std::string::npos) << u.out;
    EXPECT_NE(u.out.find("liblua5.4.so.0"), std::string::npos) << u.out;
}

TEST(Libraries, ADependencyMissingAtPackTimeLeavesNoBundle) {
    ToolCopy copy(false);
    auto r = runCommand({copy.tool, "pack", copy.dir.file("c.qtz"), "-o", copy.dir.file("out/App")});
    EXPECT_NE(r.status, 0);
    // The error names the missing library and what needs it, on a single stderr line.
    EXPECT_NE(r.err.find("cannot find libovfix_plugindep.so, which libovfix_plugin.so needs"), std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // The out folder stays empty: neither a partial bundle nor a temporary folder remains.
    EXPECT_TRUE(folderEntries(copy.dir.file("out")).empty()) << "nothing left behind";
}
