#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/ovrelia/Libraries.h"

namespace ov::tool {

struct BundleContents {
    std::string name;            // shown to users (desktop entry, Info.plist)
    std::string executableName;  // file name of the runner inside the bundle
    std::string identifier;
    std::string helpUrl;              // empty: none
    std::vector<std::uint8_t> payload;  // already scrambled
    std::optional<std::string> runner;  // the runner executable to copy in, when built
    std::optional<std::string> plugIns;  // a folder of .plugin folders to copy in, when present
    // AppRun: the launcher that checks the system before starting the runner.
    // Only with a runner, and then required.
    std::optional<std::string> launcher;
    // What the bundle carries and what it needs of the system; none carries
    // nothing (a bundle played where it was built).
    std::optional<LibraryPlan> libraries;
    std::vector<std::optional<PackageOrigin>> origins;  // one per carried library
};

// Inside a bundle: the carried libraries, and what they are.
inline constexpr std::string_view kLibrariesFolder = "Libraries";
inline constexpr std::string_view kCarriedList = "Carried.plist";
inline constexpr std::string_view kLicencesFolder = "Licences";
// Beside the runner: what AppRun checks before starting it.
inline constexpr std::string_view kRequirementsFile = "requirements";

// The .so files of the .plugin folders in `folder`, their .debug files left out.
std::vector<std::string> plugInLibraries(const std::string& folder);

// A file name for the executable made from the application name: letters,
// digits, '.', '_' and '-' kept, runs of anything else turned into one '-'.
std::string executableNameFor(const std::string& name);

// Builds the whole bundle in a temporary folder beside `destination`, then
// renames it into place. An existing bundle there is replaced; any other
// existing file or non-empty folder is left alone and refused. On failure
// nothing is left behind. Throws ToolError.
void writeBundle(const std::string& destination, const BundleContents& contents);

}  // namespace ov::tool
