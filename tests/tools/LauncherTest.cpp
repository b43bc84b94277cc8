/*
 * Tests the built launcher by copying it into a throwaway bundle as AppRun, beside a requirements
 * file and a runner that is a copy of echo. Text on stdout therefore proves the runner started
 * with the given arguments. Status 127, empty stdout and a single stderr line prove the launcher
 * refused. Requirement lines are tab-separated: name, exec, interpreter, and needs or wants lines
 * giving a soname, a description, an install hint and the symbol versions required.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/Elf.h"
#include "support/TestSupport.h"

using ov::test::runCommand;
using ov::test::TempDir;
using ov::test::writeText;

namespace fs = std::filesystem;

namespace {

// Path of the built launcher, supplied by the build as a macro.
const std::string kLauncher = OV_LAUNCHER_PATH;

// A bundle whose "runner" is echo: started, it prints its arguments.
struct FakeBundle {
    TempDir dir;
    // Declared after dir because members initialise in declaration order and this path is built
    // from dir.
    std::string appRun = dir.file("Fake/AppRun");

    // The runner lands at Contents/Linux/Fake, matching the exec value in kHeader.
    explicit FakeBundle(const std::string& requirements) {
        fs::create_directories(dir.file("Fake/Contents/Linux"));
        fs::copy_file(kLauncher, appRun);
        fs::copy_file("/bin/echo", dir.file("Fake/Contents/Linux/Fake"));
        writeText(dir.file("Fake/Contents/Linux/requirements"), requirements);
    }
};

// Shared opening lines: the comment line must be skipped, name supplies the text used in messages,
// and exec names the runner.
const std::string kHeader = "# comment\nname\tFake Show\nexec\tFake\n";

}  // namespace

TEST(Launcher, StartsTheRunnerWithItsArgumentsWhenTheSystemHasWhatItNeeds) {
    // Uses this test binary's own ELF interpreter, so the interpreter line names a loader that
    // exists on this system.
    FakeBundle bundle(kHeader + "interpreter\t" + ov::foundation::readElf("/proc/self/exe")->interpreter + "\n" +
                      "needs\tlibc.so.6\tthe GNU C library\tget a newer one\tGLIBC_2.2.5 GLIBC_2.3\n");
    auto r = runCommand({bundle.appRun, "one", "two words"});
    EXPECT_EQ(r.status, 0) << r.err;
    // echo prints its arguments separated by spaces, ending with a newline.
    EXPECT_EQ(r.out, "one two words\n");
    EXPECT_EQ(r.err, "");
}

TEST(Launcher, WhatTheSystemLacksIsOneLineNamingItAndWhatToInstall) {
    struct Case {
        const char* name;
        std::string requirements;
        std::vector<std::string> said;
    } cases[] = {
        {"a missing library",
         "needs\tlibc.so.6\tthe GNU C library\tget a newer one\t\n"
         "needs\tlibovnothere.so.7\tNothing Toolkit\tinstall it (Debian: libovnothere7)\t\n",
         {"Fake Show cannot start: libovnothere.so.7 (Nothing Toolkit) is not installed: install it (Debian: "
          "libovnothere7)"}},
        {"a library older than needed",
         "needs\tlibc.so.6\tthe GNU C library\trun it on a newer system\tGLIBC_2.2.5 GLIBC_99.1\n",
         {"Fake Show cannot start: libc.so.6 (the GNU C library) is older than it needs: it lacks GLIBC_99.1",
          "(the newest here is GLIBC_2.", "; run it on a newer system"}},
        {"no loader", "interpreter\t/lib/ld-ovnothere.so.9\n",
         {"Fake Show cannot start: this system has no /lib/ld-ovnothere.so.9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBundle bundle(kHeader + c.requirements);
        auto r = runCommand({bundle.appRun, "never printed"});
        EXPECT_EQ(r.status, 127);
        EXPECT_EQ(r.out, "") << "the runner did not start";
        // Each fragment must appear; the second case is split because the newest GLIBC version
        // present varies between systems.
        for (const auto& s : c.said) EXPECT_NE(r.err.find(s), std::string::npos) << r.err;
        // Exactly one newline, so every refusal is a single line even when other requirements are
        // met.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST(Launcher, WhatOnlyPlugInsNeedIsSaidButDoesNotStopTheRunner) {
    FakeBundle bundle(kHeader + "needs\tlibc.so.6\tthe GNU C library\tget a newer one\t\n" +
                      "wants\tlibovnothere.so.7\tNothing Toolkit\tinstall it\t\n");
    auto r = runCommand({bundle.appRun, "started"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "started\n");
    // A failed wants line yields one warning line, but the runner still starts and its output and
    // exit status pass through.
    EXPECT_EQ(r.err, "Fake Show: a plug-in will not load: libovnothere.so.7 (Nothing Toolkit) is not installed: install it\n");
}

TEST(Launcher, ADamagedBundleSaysSoInsteadOfStartingAnything) {
    // An empty file, a name without exec, and an exec that climbs out of the bundle all count as
    // incomplete.
    for (const std::string requirements : {"", "name\tX\n", "exec\t../../bin/sh\n"}) {
        FakeBundle bundle(requirements);
        auto r = runCommand({bundle.appRun});
        EXPECT_EQ(r.status, 127) << requirements;
        EXPECT_NE(r.err.find("cannot start: its bundle is incomplete"), std::string::npos) << r.err;
    }
}
