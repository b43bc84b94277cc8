/*
 * Checks how Bundle finds its root folder from an executable path or from a folder, and how it
 * derives the resources, built-in plug-ins and executable paths from that root. It also covers
 * reading Info.plist into a dictionary and looking up existing resource files. Two fallbacks are
 * tested: an executable outside any bundle, and an Info.plist that does not parse, which reads as
 * empty. The main bundle follows the running test program.
 */
#include <gtest/gtest.h>

#include "foundation/Bundle.h"
#include "foundation/Files.h"
#include "support/TestSupport.h"

using namespace ov::foundation;
using ov::test::TempDir;
using ov::test::writeText;

namespace {

const char* kInfo = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>net.example.demo</string>
<key>CFBundleExecutable</key><string>demo</string>
<key>helpURL</key><string>https://example.org/help</string>
</dict></plist>)";

}  // namespace

// The bundle root is the folder two levels above Contents/Linux. The executable path contains
// "../Linux", so forExecutable must normalise it before stripping those levels.
TEST(Bundle, LocatedFromItsExecutable) {
    TempDir dir;
    std::string root = dir.file("Demo");
    ASSERT_TRUE(makeDirectories(root + "/Contents/Linux"));
    ASSERT_TRUE(makeDirectories(root + "/Contents/Resources"));
    writeText(root + "/Contents/Info.plist", kInfo);
    writeText(root + "/Contents/Resources/.stub.qtz", "x");
    writeText(root + "/Contents/Resources/MainMenu.ui", "x");

    // Through a relative path with "..", as a shell might start it.
    Bundle b = Bundle::forExecutable(root + "/Contents/Linux/../Linux/demo");
    EXPECT_EQ(b.bundlePath(), root);
    EXPECT_EQ(b.resourcePath(), root + "/Contents/Resources");
    EXPECT_EQ(b.builtInPlugInsPath(), root + "/Contents/PlugIns");
    // The demo executable file is never created. Its path therefore comes from the
    // CFBundleExecutable name in Info.plist, not from a file on disk.
    EXPECT_EQ(b.executablePath(), root + "/Contents/Linux/demo");
    EXPECT_EQ(b.bundleIdentifier(), "net.example.demo");
    EXPECT_EQ(*b.infoDictionary().find("helpURL"), Value("https://example.org/help"));

    // A resource is found only if the exact name-dot-type file exists, and a name that starts with
    // a dot works. A missing type gives nullopt, and so does an empty type with a folder's name.
    EXPECT_EQ(b.pathForResource(".stub", "qtz"), root + "/Contents/Resources/.stub.qtz");
    EXPECT_EQ(b.pathForResource("MainMenu", "ui"), root + "/Contents/Resources/MainMenu.ui");
    EXPECT_EQ(b.pathForResource(".stub", "plist"), std::nullopt);
    EXPECT_EQ(b.pathForResource("Resources", ""), std::nullopt);

    Bundle opened = Bundle::atPath(root);
    EXPECT_EQ(opened.executablePath(), root + "/Contents/Linux/demo");
}

// With no Contents folder around it, the executable's own folder serves as both root and
// resources. With no Info.plist, the dictionary is empty and the identifier is an empty string.
TEST(Bundle, AnExecutableOutsideABundleIsAFlatBundle) {
    TempDir dir;
    Bundle b = Bundle::forExecutable(dir.file("tool"));
    EXPECT_EQ(b.bundlePath(), dir.path());
    EXPECT_EQ(b.resourcePath(), dir.path());
    EXPECT_TRUE(b.infoDictionary().empty());
    EXPECT_EQ(b.bundleIdentifier(), "");
}

// An Info.plist cut off mid-key reads as an empty dictionary. With no executable name,
// executablePath is an empty string.
TEST(Bundle, ACorruptInfoFileReadsAsEmpty) {
    TempDir dir;
    ASSERT_TRUE(makeDirectories(dir.file("B/Contents")));
    writeText(dir.file("B/Contents/Info.plist"), "<plist><dict><key>x");
    Bundle b = Bundle::atPath(dir.file("B"));
    EXPECT_TRUE(b.infoDictionary().empty());
    EXPECT_EQ(b.executablePath(), "");
}

TEST(Bundle, MainIsTheRunningTest) {
    EXPECT_EQ(lastPathComponent(Bundle::main().executablePath()), "ov_unit_tests");
}
