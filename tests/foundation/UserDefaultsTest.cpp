/*
 * Exercises UserDefaults, a key-value store kept as a property-list file: values set in one
 * instance must come back from a new instance on the same path after synchronize. Further tests
 * check that snapshots are copies, that identifiers become file names inside XDG_CONFIG_HOME, that
 * an unchanged store writes nothing, and that an unreadable file is renamed aside rather than
 * overwritten. Two tests fork writer processes, kill them with SIGKILL and parse what is left,
 * which must be one whole generation and never a mix.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "foundation/Files.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"
#include "support/TestSupport.h"

using namespace ov::foundation;
using ov::test::TempDir;
using ov::test::readText;
using ov::test::folderEntries;
using ov::test::writeText;

namespace {

// A store whose every value depends on `generation`, big enough that writing
// it takes many write calls.
Dictionary generationValues(int generation) {
    // Every value carries the generation: 2000 keys each hold 64 copies of the letter 'a' +
    // generation % 26. Generation 1 and generation 27 both fill them with 'b', but the
    // "generation" entry still tells them apart.
    Dictionary d;
    d.set("generation", generation);
    for (int i = 0; i < 2000; ++i) d.set("key" + std::to_string(i), std::string(64, static_cast<char>('a' + generation % 26)));
    return d;
}

}  // namespace

TEST(UserDefaults, ValuesSurviveSynchronizeAndReload) {
    TempDir dir;
    std::string path = dir.file("config/net.example.app.plist");
    {
        UserDefaults prefs(path);
        EXPECT_TRUE(prefs.dictionaryRepresentation().empty());
        // setObjectForKey returns whether the value was stored, and property-list kinds such as an
        // Array of reals and a string are expected to succeed.
        EXPECT_TRUE(prefs.setObjectForKey(Array{1.0, 0.5, 0.25, 1.0}, "colour"));
        EXPECT_TRUE(prefs.setObjectForKey("hello", "greeting"));
        EXPECT_TRUE(prefs.setObjectForKey(3, "gone"));
        EXPECT_TRUE(prefs.setObjectForKey(Value(), "gone"));  // null removes
        // A Color, and on the next line a seven-byte key with an embedded NUL, are expected to be
        // refused, and the refused key must then read back as absent.
        EXPECT_FALSE(prefs.setObjectForKey(Color{1, 0, 0, 1}, "raw colour"));
        EXPECT_FALSE(prefs.setObjectForKey(1, std::string("nul\0key", 7)));
        EXPECT_FALSE(prefs.objectForKey("raw colour"));
        EXPECT_TRUE(prefs.synchronize());
    }
    UserDefaults again(path);
    EXPECT_EQ(again.dictionaryRepresentation(),
              (Dictionary{{"colour", Array{1.0, 0.5, 0.25, 1.0}}, {"greeting", "hello"}}));
    // Keys come back in the order they were first set, and "gone", which was set and then removed
    // with a null, leaves no entry.
    EXPECT_EQ(again.dictionaryRepresentation().keys(), (std::vector<std::string>{"colour", "greeting"}));
}

// dictionaryRepresentation must hand back a copy: changing "a" to 2 afterwards shows through
// objectForKey but not in the earlier snapshot.
TEST(UserDefaults, SnapshotsDoNotSeeLaterChanges) {
    TempDir dir;
    UserDefaults prefs(dir.file("p.plist"));
    prefs.setObjectForKey(1, "a");
    Dictionary snapshot = prefs.dictionaryRepresentation();
    prefs.setObjectForKey(2, "a");
    EXPECT_EQ(*snapshot.find("a"), Value(1));
    EXPECT_EQ(*prefs.objectForKey("a"), Value(2));
}

TEST(UserDefaults, FileNamesStayInsideTheConfigurationFolder) {
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    // pathForIdentifier builds its path under XDG_CONFIG_HOME, which is set to /cfg above and
    // unset afterwards so later tests see the usual environment.
    EXPECT_EQ(UserDefaults::pathForIdentifier("org.example.app"), "/cfg/org.example.app.plist");
    // Each slash becomes an underscore, and an underscore is prefixed when the name starts with a
    // dot or is empty. So '../../etc/x' stays the single file name '_.._.._etc_x.plist' inside
    // /cfg.
    EXPECT_EQ(UserDefaults::pathForIdentifier("../../etc/x"), "/cfg/_.._.._etc_x.plist");
    EXPECT_EQ(UserDefaults::pathForIdentifier(""), "/cfg/_.plist");
    ::unsetenv("XDG_CONFIG_HOME");
}

// With nothing set, synchronize still reports success but must not create the file.
TEST(UserDefaults, SynchronizeWithoutChangesWritesNothing) {
    TempDir dir;
    UserDefaults prefs(dir.file("p.plist"));
    EXPECT_TRUE(prefs.synchronize());
    EXPECT_FALSE(fileExists(dir.file("p.plist")));
}

// There are four unreadable starts: text that is not a property list, XML cut off inside a
// dictionary, an array root instead of a dictionary, and a directory at the path. Each must yield
// an empty store and exactly one stderr line saying where the old file was moved.
TEST(UserDefaults, ACorruptOrUnreadableFileIsMovedAsideNotOverwritten) {
    struct Case {
        const char* name;
        void (*make)(const std::string& path);
    };
    const Case cases[] = {
        {"garbage", [](const std::string& p) { writeText(p, "this is not a property list"); }},
        {"truncated", [](const std::string& p) { writeText(p, "<?xml version=\"1.0\"?><plist><dict><key>a</key>"); }},
        {"array root", [](const std::string& p) { writeText(p, "<plist version=\"1.0\"><array/></plist>"); }},
        {"a folder", [](const std::string& p) { makeDirectories(p); }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::string path = dir.file("p.plist");
        c.make(path);
        testing::internal::CaptureStderr();
        UserDefaults prefs(path);
        std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(prefs.dictionaryRepresentation().empty()) << c.name;
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << c.name << ": " << logged;
        EXPECT_NE(logged.find("moved to"), std::string::npos) << c.name << ": " << logged;

        auto names = folderEntries(dir.path());
        ASSERT_EQ(names.size(), 1u) << c.name;
        // rfind with position 0 is a starts-with test: the only entry left is the old file,
        // renamed to a name beginning with p.plist.corrupt-.
        EXPECT_EQ(names[0].rfind("p.plist.corrupt-", 0), 0u) << names[0];

        prefs.setObjectForKey(1, "fresh");
        EXPECT_TRUE(prefs.synchronize());
        // After a fresh save the folder holds the new p.plist beside the renamed file, so the
        // set-aside copy is neither removed nor reused.
        EXPECT_EQ(folderEntries(dir.path()).size(), 2u) << c.name << ": the set-aside file stays";
    }
}

TEST(UserDefaults, KilledWriterLeavesTheOldFileWhole) {
    TempDir dir;
    std::string path = dir.file("p.plist");
    {
        UserDefaults prefs(path);
        for (const auto& [k, v] : generationValues(1)) prefs.setObjectForKey(v, k);
        ASSERT_TRUE(prefs.synchronize());
    }
    std::string before = readText(path);

    // The child builds generation 2 and writes it through writeFileAtomically, whose last argument
    // is a callback the test uses to SIGKILL itself partway through the write.
    pid_t child = ::fork();
    if (child == 0) {
        UserDefaults prefs(path);
        for (const auto& [k, v] : generationValues(2)) prefs.setObjectForKey(v, k);
        // Dies with the new data durable under its temporary name only.
        auto bytes = writePropertyList(Value(prefs.dictionaryRepresentation()), PropertyListFormat::Xml);
        writeFileAtomically(path, *bytes, 0644, nullptr, [] { ::raise(SIGKILL); });
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // WIFSIGNALED shows the child died from that kill instead of reaching _exit, and the main file
    // must still hold generation 1 byte for byte.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(readText(path), before);
    ASSERT_EQ(folderEntries(dir.path()).size(), 2u) << "the temporary file of the killed writer";

    // A later start clears what a dead writer left, once it is clearly stale.
    for (const auto& name : folderEntries(dir.path())) {
        if (name == "p.plist") continue;
        // The access and modification times of the leftover temporary file are both set 600
        // seconds back. The next UserDefaults on this path then treats it as stale and deletes it
        // while loading generation 1.
        struct timespec old[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
        ::utimensat(AT_FDCWD, dir.file(name).c_str(), old, 0);
    }
    UserDefaults reopened(path);
    EXPECT_EQ(*reopened.objectForKey("generation"), Value(1));
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"p.plist"}));
}

TEST(UserDefaults, KillAtAnyMomentLeavesOldOrNewNeverPartial) {
    TempDir dir;
    std::string path = dir.file("p.plist");
    // A fixed seed makes the sequence of kill delays the same on every run.
    std::mt19937 rng(7);
    // How long one write takes here (its syncs dominate), so the kills can
    // be spread over a few of them.
    auto begin = std::chrono::steady_clock::now();
    {
        UserDefaults prefs(path);
        for (const auto& [k, v] : generationValues(0)) prefs.setObjectForKey(v, k);
        ASSERT_TRUE(prefs.synchronize());
    }
    // The first save's duration in microseconds, at least 100, bounds the random delay: if it took
    // 4000 µs, each kill waits rng() % 8000 µs after the child's first write.
    auto write = std::max<std::int64_t>(
        100, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin).count());
    // A thousand kills at random moments of a writer that never stops: they
    // land before, inside and after every step of a write.
    int changed = 0;
    std::string last = readText(path);
    for (int round = 0; round < 1000; ++round) {
        // The pipe lets the parent wait until the child has finished its first synchronize, so
        // every kill lands after the child has started writing for good.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        if (child == 0) {
            UserDefaults prefs(path);
            // The child never leaves this loop: it rewrites every key for generation g, then g+1
            // and so on, until the parent kills it.
            for (int g = 0;; ++g) {
                for (const auto& [k, v] : generationValues(g)) prefs.setObjectForKey(v, k);
                prefs.synchronize();
                // Writing for good now: the kill may come.
                if (g == 0) [[maybe_unused]] auto told = ::write(ready[1], "r", 1);
            }
        }
        ::close(ready[1]);
        char byte;
        // The parent closed its write end above, so if the child dies before sending the byte,
        // read returns 0 instead of blocking.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the writer died before its first write";
        ::close(ready[0]);
        // Somewhere in the next two writes or so (the start-up of the child,
        // slow under the sanitizers, is behind us).
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % (2 * write)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // After each kill the file must exist and parse as a property list.
        auto bytes = readFile(path);
        ASSERT_TRUE(bytes);
        auto parsed = readPropertyList(*bytes);
        ASSERT_TRUE(parsed.value) << "round " << round << ": " << parsed.error;
        const Value* g = parsed.value->dictionary()->find("generation");
        ASSERT_TRUE(g);
        // The whole store is rebuilt for the generation the file names and compared as one value,
        // which catches a file that mixes keys from two generations or lacks keys.
        EXPECT_EQ(*parsed.value, Value(generationValues(static_cast<int>(*g->integer())))) << "round " << round;
        std::string now = readText(path);
        // This counts rounds whose text differs from the previous round's, to show kills falling
        // at different stages; the check below wants more than 200 of the 1000.
        changed += now != last;
        last = now;
    }
    EXPECT_GT(changed, 200) << "kills came at different points of the writing, not always at the same";
}
