#pragma once

// Which libraries a bundle carries: every library its binaries need, by the
// loader's own search, that is not part of the platform every target has.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Elf.h"

namespace ov::tool {

// A family of libraries a target is expected to have, by soname pattern.
struct PlatformRow {
    std::string_view pattern;  // fnmatch pattern of sonames
    std::string_view what;     // for people: "GTK 3"
    std::string_view install;  // what to do when it is missing
    std::string_view reason;   // why it is never carried
    // A library it opens at run time rather than through DT_NEEDED, which the
    // bundle then needs as well; empty when none.
    std::string_view opens = {};
};
std::span<const PlatformRow> platformTable();
// The row of a platform library, or null when it is carried.
const PlatformRow* platformRow(std::string_view soname);

struct CarriedLibrary {
    std::string soname;
    std::string source;                 // where it was found at pack time
    std::vector<std::string> neededBy;  // sonames or file names of what needs it
};

struct PlatformNeed {
    std::string soname;
    const PlatformRow* row = nullptr;
    std::vector<std::string> versions;  // symbol versions the bundle needs from it
    // Only plug-ins need it: the runner starts without it (and skips them).
    bool plugInsOnly = false;
};

struct LibraryPlan {
    std::vector<CarriedLibrary> carried;  // in the order found
    std::vector<PlatformNeed> platform;   // in table order
    std::string interpreter;              // the executable's dynamic loader
    // What may not hold in the bundle, for the author: one line each.
    std::vector<std::string> notes;
};

// Walks the dependencies of `executable` and of the plug-in libraries it will
// load, with the executable's DT_RPATH applying to all of them as it does at
// run time. Throws ToolError naming a dependency that cannot be found, or a
// file that cannot be read.
LibraryPlan planLibraries(const std::string& executable, const std::vector<std::string>& plugIns,
                          const foundation::LibrarySearch& search);

// The loader's search on this machine for objects like `executable`.
foundation::LibrarySearch systemLibrarySearch(const std::string& executable);

// The Debian package each file belongs to, from dpkg's database under
// `adminFolder`: "liblua5.4-0", its version, and its copyright file when
// there; none for a file no package installed (or without dpkg).
struct PackageOrigin {
    std::string package;
    std::string version;
    std::string copyright;  // a readable file, or empty
};
std::vector<std::optional<PackageOrigin>> debianPackagesOf(const std::vector<std::string>& paths,
                                                           const std::string& adminFolder = "/var/lib/dpkg");

}  // namespace ov::tool
