// Changes to watched files, made the ways editors and tools make them.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "foundation/FileWatcher.h"
#include "foundation/Files.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using ov::foundation::FileWatcher;
using ov::test::TempDir;
using ov::test::writeText;

namespace {

class Watching : public ::testing::Test {
protected:
    // True once the count has reached `n` within two seconds.
    bool heard(int n) {
        for (int i = 0; i < 200 && changes.load() < n; ++i) std::this_thread::sleep_for(10ms);
        return changes.load() >= n;
    }
    // Nothing more heard over a quiet while.
    bool quiet(int n) {
        std::this_thread::sleep_for(150ms);
        return changes.load() == n;
    }

    TempDir dir;
    std::atomic<int> changes{0};
    FileWatcher watcher{[this] { ++changes; }};
};

}  // namespace

TEST_F(Watching, EachWayOfSavingIsHeardAndOtherFilesAreNot) {
    ASSERT_TRUE(watcher.ok()) << watcher.error();
    std::string shader = dir.file("a.fs"), image = dir.file("a.png");
    writeText(shader, "one");
    watcher.watch({shader, image});  // the image does not exist yet

    struct Step {
        const char* how;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"written in place", [&] { writeText(shader, "two"); }},
        {"renamed over", [&] {
             writeText(dir.file(".a.fs.swp"), "three");
             std::filesystem::rename(dir.file(".a.fs.swp"), shader);
         }},
        {"a watched file that appears", [&] { writeText(image, "png"); }},
        {"removed", [&] { std::filesystem::remove(image); }},
    };
    int expected = 0;
    for (const auto& step : steps) {
        step.change();
        EXPECT_TRUE(heard(++expected)) << step.how;
        // (Heard once per save is the burst test's matter, with a settling
        // time a loaded machine cannot outlast.)
        std::this_thread::sleep_for(50ms);
        expected = changes.load();
    }
    writeText(dir.file("other.txt"), "not watched");
    EXPECT_TRUE(quiet(expected)) << "a file beside them";
}

TEST_F(Watching, ABurstOfWritesIsHeardOnceAndANewSetReplacesTheOld) {
    std::string a = dir.file("a.fs");
    std::filesystem::create_directory(dir.file("sub"));
    std::string b = dir.file("sub/b.png");
    writeText(a, "");
    {
        // A settling time no loaded machine's scheduling gaps reach.
        std::atomic<int> heardOnce{0};
        FileWatcher patient([&] { ++heardOnce; }, 300ms);
        patient.watch({a});
        // Truncate, then the text, ten times over.
        for (int i = 0; i < 10; ++i) writeText(a, std::string(static_cast<std::size_t>(i), 'x'));
        for (int i = 0; i < 200 && heardOnce.load() == 0; ++i) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(400ms);
        EXPECT_EQ(heardOnce.load(), 1);
    }

    watcher.watch({a});
    watcher.watch({b});
    int before = changes.load();
    writeText(a, "no longer watched");
    EXPECT_TRUE(quiet(before));
    writeText(b, "watched now, in another folder");
    EXPECT_TRUE(heard(before + 1));
}
