// ELF files and loader caches, as pack reads every library it walks and
// AppRun the system's own: whatever the bytes, the reading ends, bounded,
// with an object or a reason.

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "foundation/Elf.h"
#include "fuzz/FuzzTarget.h"

using namespace ov::foundation;

namespace {

// The input as a file, which is what both readers take.
struct MemoryFile {
    int fd = ::memfd_create("ov-fuzz-elf", MFD_CLOEXEC);
    ~MemoryFile() { ::close(fd); }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemoryFile file;
    if (file.fd < 0 || ::write(file.fd, data, size) != static_cast<ssize_t>(size)) ov::fuzz::fail("no memory file");

    std::string error;
    auto object = readElf(file.path(), &error);
    if (!object && error.empty()) ov::fuzz::fail("refused without a reason");
    if (object) {
        std::size_t names = object->needed.size() + object->versionDefinitions.size() + object->versionNeeds.size();
        for (const auto& need : object->versionNeeds) names += need.versions.size();
        if (names > 8192 + 1) ov::fuzz::fail("more names than any real object has");
        (void)expandOrigin(object->rpath, "/b/$ORIGIN/c");
    }

    // The same bytes as the loader's cache: a lookup finds a file of the
    // right kind or nothing.
    LibrarySearch search(true, 62, "", file.path(), {});
    for (const char* soname : {"libc.so.6", "libm.so.6", ""}) {
        auto found = search.find(soname, {}, {});
        if (found && !search.matches(*found)) ov::fuzz::fail("found what does not match");
    }
    return 0;
}
