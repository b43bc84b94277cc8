#pragma once

// What the dynamic loader reads of an ELF file, and where it would find a
// library: for `pack`, which carries the libraries a bundle needs, and for the
// bundle's launcher, which checks the system has the rest before starting.
// Needs nothing but the C and C++ libraries, so the launcher links it
// statically.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ov::foundation {

struct ElfVersionNeed {
    std::string file;                   // the soname the versions are needed from
    std::vector<std::string> versions;  // GLIBC_2.34, GLIBCXX_3.4.30, ...; weak ones left out
};

// Read through the program headers, as the loader does, so stripped files
// read the same.
struct ElfObject {
    bool is64 = true;
    std::uint16_t machine = 0;
    std::string interpreter;  // PT_INTERP; executables only
    std::string soname;
    std::vector<std::string> needed;
    std::vector<std::string> rpath, runpath;  // as written, $ORIGIN not expanded
    std::vector<ElfVersionNeed> versionNeeds;
    std::vector<std::string> versionDefinitions;
};

// None with `error` set when `path` cannot be read, is not a little-endian
// ELF file, or is damaged (bounded: a damaged file costs no more than a real one).
std::optional<ElfObject> readElf(const std::string& path, std::string* error = nullptr);

// The class and machine alone, read from the first bytes: none for what is not
// a little-endian ELF file.
struct ElfKind {
    bool is64 = true;
    std::uint16_t machine = 0;
};
std::optional<ElfKind> readElfKind(const std::string& path);

// The loader's search for a library by soname, for objects of one class and
// machine: the requester's DT_RPATH and those of the objects that loaded it
// (unless it has a DT_RUNPATH), LD_LIBRARY_PATH, its DT_RUNPATH, the loader's
// cache (/etc/ld.so.cache), then the default folders. A candidate of another
// class or machine is passed over, as the loader does.
class LibrarySearch {
public:
    // `cache` and `defaults` are the system's unless a test gives its own;
    // an empty `libraryPath` ignores LD_LIBRARY_PATH.
    LibrarySearch(bool is64, std::uint16_t machine, std::string libraryPath, std::string cache = "/etc/ld.so.cache",
                  std::vector<std::string> defaults = systemDefaultFolders());

    // The folders searched after the cache on this machine.
    static std::vector<std::string> systemDefaultFolders();

    // `rpaths` are the already expanded DT_RPATH folders that apply (the
    // requester's and its loaders'), `runpath` the requester's DT_RUNPATH,
    // expanded.
    std::optional<std::string> find(const std::string& soname, const std::vector<std::string>& rpaths,
                                    const std::vector<std::string>& runpath) const;

    // Whether `path` is an ELF object the loader would take for this search.
    bool matches(const std::string& path) const;

private:
    std::optional<std::string> inFolders(const std::string& soname, const std::vector<std::string>& folders) const;
    std::optional<std::string> inCache(const std::string& soname) const;

    bool is64_;
    std::uint16_t machine_;
    std::vector<std::string> libraryPath_;
    std::string cachePath_;
    mutable std::optional<std::string> cache_;  // the cache file, read once; looked up in place
    std::vector<std::string> defaults_;
};

// $ORIGIN (and ${ORIGIN}) replaced by `origin`, the folder of the object the
// folders belong to.
std::vector<std::string> expandOrigin(const std::vector<std::string>& paths, const std::string& origin);

// "GLIBC_2.34" < "GLIBC_2.4" compared as numbers: the newest of `versions`
// that starts with `prefix`, or "" when none does.
std::string newestVersion(const std::vector<std::string>& versions, const std::string& prefix);

}  // namespace ov::foundation
