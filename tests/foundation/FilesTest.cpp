// Whole-file reads take regular files only, and only so much of them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/Files.h"
#include "support/TestSupport.h"

using namespace ov;
using ov::test::TempDir;

// Symbolic links are followed, so the result depends on the target: the link to the plain file
// reads "four" and the link to the pipe is refused. Device files are refused like the pipe.
TEST(Files, OnlyRegularFilesAreRead) {
    TempDir dir;
    ov::test::writeText(dir.file("plain"), "four");
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir.file("plain"), dir.file("link to plain"));
    std::filesystem::create_symlink(dir.file("pipe"), dir.file("link to pipe"));
    std::filesystem::create_directory(dir.file("folder"));
    struct Case {
        std::string path;
        bool read;
        const char* why;  // in the error
    };
    const Case cases[] = {
        {dir.file("plain"), true, ""},
        {dir.file("link to plain"), true, ""},
        {dir.file("pipe"), false, "not a regular file"},  // opening it must not wait for a writer
        {dir.file("link to pipe"), false, "not a regular file"},
        {"/dev/zero", false, "not a regular file"},  // would never end
        {"/dev/null", false, "not a regular file"},
        {dir.file("folder"), false, "directory"},
        {dir.file("missing"), false, "No such file"},
    };
    // Each failure must give both a reason phrase and the path, so that a caller's message
    // identifies the file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        auto bytes = foundation::readFile(c.path, &error);
        EXPECT_EQ(bytes.has_value(), c.read);
        if (c.read) {
            EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "four");
        } else {
            EXPECT_NE(error.find(c.why), std::string::npos) << error;
            EXPECT_NE(error.find(c.path), std::string::npos) << "names the file: " << error;
        }
    }
}

// A file longer than the limit is refused outright, not read up to the limit. A limit equal to the
// size succeeds, so 5000 bytes pass with a limit of 5000.
TEST(Files, AFileOverTheLimitIsRefusedWhole) {
    TempDir dir;
    ov::test::writeText(dir.file("big"), std::string(5000, 'x'));
    std::string error;
    EXPECT_FALSE(foundation::readFile(dir.file("big"), &error, 4096));
    EXPECT_NE(error.find("larger than 4096 bytes"), std::string::npos) << error;
    auto exact = foundation::readFile(dir.file("big"), &error, 5000);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), 5000u);
}

// writeFileAtomically must not swap a pipe or device for a new regular file. Those receive the
// bytes where they are, while folders are refused.
TEST(Files, WritesReplaceRegularFilesAndGoIntoPipesAndDevicesInPlace) {
    TempDir dir;
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>("data"), 4);
    std::string error;
    // A pipe with a reader gets the bytes and stays a pipe.
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    // The reader opens without blocking and before the write, so the pipe has a reader when the
    // bytes arrive.
    int reader = ::open(dir.file("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(foundation::writeFileAtomically(dir.file("pipe"), bytes, 0644, &error)) << error;
    char got[8] = {};
    // The reader gets all four bytes.
    EXPECT_EQ(::read(reader, got, sizeof got), 4);
    ::close(reader);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "not replaced by a file";
    // Without a reader: an error, not a hang.
    EXPECT_FALSE(foundation::writeFileAtomically(dir.file("pipe"), bytes, 0644, &error));
    EXPECT_NE(error.find("nobody reads"), std::string::npos) << error;
    // A full device says so, and stays a device.
    EXPECT_FALSE(foundation::writeFileAtomically("/dev/full", bytes, 0644, &error));
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_TRUE(foundation::writeFileAtomically("/dev/null", bytes, 0644, &error)) << error;
    // A folder is refused.
    std::filesystem::create_directory(dir.file("folder"));
    // A folder is refused with an error and left as a directory.
    EXPECT_FALSE(foundation::writeFileAtomically(dir.file("folder"), bytes, 0644, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("folder")));
}
