/*
 * Reads from an ELF file what the dynamic loader would need, and searches for shared libraries the
 * way the loader does. readElf checks the identification bytes and runs readDynamic with the 32-
 * or 64-bit structures. readDynamic maps dynamic-section addresses to file offsets through the
 * loadable segments and reads names one at a time with pread under fixed limits. LibrarySearch
 * resolves a soname through RPATH, the library path, RUNPATH, the loader cache and the default
 * folders, and accepts a file only when its class and machine match those it was built with.
 * expandOrigin and newestVersion prepare folders and pick version names for callers.
 */
#include "foundation/Elf.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ov::foundation {

namespace {

// More than any real object has: glibc defines about 40 versions, libstdc++
// about 150 needs and definitions together.
constexpr std::size_t kMaxNames = 8192;
// Cap on one name's length; text checks it once per 128-byte chunk, so a name that ends inside the
// chunk crossing the cap still passes.
constexpr std::size_t kMaxNameLength = 1024;
// Cap on one RPATH or RUNPATH string, which holds several folders.
constexpr std::size_t kMaxPathListLength = 8192;

// Closes the descriptor when it leaves scope, so every early return below releases the file.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Loops until size bytes are in, retrying after EINTR and continuing after short reads; an error
// or end of file before that returns false, so a truncated file fails instead of leaving part of
// out unfilled.
bool readAt(int fd, std::uint64_t offset, void* out, std::size_t size) {
    auto* p = static_cast<char*>(out);
    while (size > 0) {
        ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n, offset += static_cast<std::uint64_t>(n), size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::vector<std::string> splitPaths(const std::string& list, const char* separators) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Letting start reach exactly size handles a trailing separator: "a::b:" gives {"a", "b"}.
    while (start <= list.size()) {
        std::size_t end = list.find_first_of(separators, start);
        if (end == std::string::npos) end = list.size();
        // An empty entry means the current folder to the loader; a bundle never wants that.
        if (end > start) out.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The file's dynamic information through the types of its class.
template <class Ehdr, class Phdr, class Dyn, class Addr>
bool readDynamic(int fd, ElfObject& out, std::string& error) {
    Ehdr header;
    if (!readAt(fd, 0, &header, sizeof header)) return error = "truncated ELF header", false;
    out.machine = header.e_machine;
    // Headers of another size cannot be read as an array of Phdr; the count is capped so a damaged
    // file cannot demand an oversized vector.
    if (header.e_phentsize != sizeof(Phdr) || header.e_phnum == 0 || header.e_phnum > 4096)
        return error = "no program headers", false;
    std::vector<Phdr> segments(header.e_phnum);
    if (!readAt(fd, header.e_phoff, segments.data(), segments.size() * sizeof(Phdr)))
        return error = "truncated program headers", false;

    // Dynamic entries hold addresses; the loadable segments say where they are in the file.
    auto fileOffset = [&](Addr address) -> std::optional<std::uint64_t> {
        for (const auto& s : segments) {
            // Only the file-backed part of a segment counts: with p_vaddr 0x1000, p_offset 0 and
            // p_filesz 0x2000, address 0x1800 maps to offset 0x800 and 0x3000 maps to nothing.
            if (s.p_type == PT_LOAD && address >= s.p_vaddr && address < s.p_vaddr + s.p_filesz)
                return s.p_offset + (address - s.p_vaddr);
        }
        return std::nullopt;
    };

    const Phdr* dynamic = nullptr;
    for (const auto& s : segments) {
        // When several PT_DYNAMIC headers appear, the last one is used.
        if (s.p_type == PT_DYNAMIC) dynamic = &s;
        if (s.p_type == PT_INTERP && s.p_filesz > 1 && s.p_filesz < 4096) {
            std::string interp(s.p_filesz, '\0');
            if (!readAt(fd, s.p_offset, interp.data(), interp.size())) return error = "truncated interpreter", false;
            // The segment includes the terminating NUL; c_str() ends the copy at the first one.
            out.interpreter = interp.c_str();
        }
    }
    // machine and any interpreter are already filled in for a static file.
    if (!dynamic) return true;  // static: needs nothing
    if (dynamic->p_filesz > (std::uint64_t(1) << 20)) return error = "dynamic section too large", false;
    // Rounded down to whole entries; a trailing partial entry is not read.
    std::vector<Dyn> entries(dynamic->p_filesz / sizeof(Dyn));
    if (!readAt(fd, dynamic->p_offset, entries.data(), entries.size() * sizeof(Dyn)))
        return error = "truncated dynamic section", false;

    Addr strtab = 0, verneed = 0, verdef = 0;
    std::uint64_t strsz = 0, verneedCount = 0, verdefCount = 0;
    std::vector<std::uint64_t> needed, rpath, runpath;
    std::optional<std::uint64_t> soname;
    for (const auto& d : entries) {
        // DT_NULL ends the array; entries after it are ignored even when the segment is larger.
        if (d.d_tag == DT_NULL) break;
        switch (d.d_tag) {
        case DT_STRTAB: strtab = static_cast<Addr>(d.d_un.d_ptr); break;
        case DT_STRSZ: strsz = d.d_un.d_val; break;
        case DT_NEEDED: needed.push_back(d.d_un.d_val); break;
        case DT_SONAME: soname = d.d_un.d_val; break;
        case DT_RPATH: rpath.push_back(d.d_un.d_val); break;
        case DT_RUNPATH: runpath.push_back(d.d_un.d_val); break;
        case DT_VERNEED: verneed = static_cast<Addr>(d.d_un.d_ptr); break;
        case DT_VERNEEDNUM: verneedCount = d.d_un.d_val; break;
        case DT_VERDEF: verdef = static_cast<Addr>(d.d_un.d_ptr); break;
        case DT_VERDEFNUM: verdefCount = d.d_un.d_val; break;
        default: break;
        }
    }
    auto strtabOffset = fileOffset(strtab);
    // Every string offset below is relative to this table, so without it nothing can be named.
    if (!strtabOffset || strsz == 0) return error = "no string table", false;
    // Strings are read one by one where they are: a library's table holds
    // every symbol name (hundreds of kilobytes), of which a few are wanted.
    // A damaged file must not cost more than a real one: names are short,
    // and a file holds a few thousand of them at most.
    std::size_t namesLeft = kMaxNames;
    auto text = [&](std::uint64_t offset, std::size_t limit) -> std::optional<std::string> {
        // Every call spends the budget, failed ones included, and all names of one file share it.
        if (namesLeft == 0) return std::nullopt;
        --namesLeft;
        std::string out;
        char chunk[128];
        // Reads stop at strsz, so an offset at or past the table's end, or a string that runs off
        // it, yields no value.
        while (offset < strsz) {
            std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, strsz - offset));
            if (!readAt(fd, *strtabOffset + offset, chunk, size)) return std::nullopt;
            auto* end = static_cast<char*>(std::memchr(chunk, '\0', size));
            out.append(chunk, end ? static_cast<std::size_t>(end - chunk) : size);
            if (end) return out;
            if (out.size() > limit) return std::nullopt;
            offset += size;
        }
        return std::nullopt;  // unterminated
    };
    // On failure out keeps what it had; callers that emplaced an element return at once.
    auto name = [&](std::uint64_t offset, std::string& out) {
        auto t = text(offset, kMaxNameLength);
        if (t) out = std::move(*t);
        return t.has_value();
    };
    const char* bad = "a name in the dynamic section is damaged, too long, or one of too many";

    for (auto n : needed) {
        if (!name(n, out.needed.emplace_back())) return error = bad, false;
    }
    if (soname && !name(*soname, out.soname)) return error = bad, false;
    // RPATH and RUNPATH are handled alike: each listed string is split on ':' and its folders are
    // appended in order.
    for (auto [offsets, folders] : {std::pair{&rpath, &out.rpath}, std::pair{&runpath, &out.runpath}}) {
        for (auto r : *offsets) {
            auto list = text(r, kMaxPathListLength);
            if (!list) return error = bad, false;
            auto parts = splitPaths(*list, ":");
            folders->insert(folders->end(), parts.begin(), parts.end());
        }
    }

    // Version needs and definitions are chains of records linked by byte
    // offsets; a link that does not move forward by a whole record ends the
    // chain as damaged.
    if (verneed && verneedCount) {
        auto at = fileOffset(verneed);
        if (!at) return error = "version needs outside the file", false;
        std::uint64_t offset = *at;
        for (std::uint64_t i = 0; i < verneedCount; ++i) {
            Elf64_Verneed need;  // the version records have one layout in both classes
            if (!readAt(fd, offset, &need, sizeof need)) return error = "truncated version needs", false;
            ElfVersionNeed entry;
            if (!name(need.vn_file, entry.file)) return error = bad, false;
            std::uint64_t aux = offset + need.vn_aux;
            // A record that has entries but whose aux link points back into the record itself is
            // damaged.
            if (need.vn_cnt && need.vn_aux < sizeof need) return error = "damaged version needs", false;
            for (unsigned j = 0; j < need.vn_cnt; ++j) {
                Elf64_Vernaux v;
                if (!readAt(fd, aux, &v, sizeof v)) return error = "truncated version needs", false;
                // The loader goes on without a weak version; so does the check.
                if (!(v.vna_flags & VER_FLG_WEAK) && !name(v.vna_name, entry.versions.emplace_back()))
                    return error = bad, false;
                // A zero link ends the auxiliary list even when vn_cnt promises more.
                if (!v.vna_next) break;
                if (v.vna_next < sizeof v) return error = "damaged version needs", false;
                aux += v.vna_next;
            }
            out.versionNeeds.push_back(std::move(entry));
            // Likewise, a zero vn_next ends the chain before verneedCount records have been read.
            if (!need.vn_next) break;
            if (need.vn_next < sizeof need) return error = "damaged version needs", false;
            offset += need.vn_next;
        }
    }
    if (verdef && verdefCount) {
        auto at = fileOffset(verdef);
        if (!at) return error = "version definitions outside the file", false;
        std::uint64_t offset = *at;
        for (std::uint64_t i = 0; i < verdefCount; ++i) {
            Elf64_Verdef def;
            if (!readAt(fd, offset, &def, sizeof def)) return error = "truncated version definitions", false;
            Elf64_Verdaux aux;
            // The base definition names the file itself, not a version.
            if (!(def.vd_flags & VER_FLG_BASE) && def.vd_cnt > 0) {
                // Only the first auxiliary record is read; it holds the version's own name, and
                // any further ones are not collected.
                if (!readAt(fd, offset + def.vd_aux, &aux, sizeof aux))
                    return error = "truncated version definitions", false;
                if (!name(aux.vda_name, out.versionDefinitions.emplace_back())) return error = bad, false;
            }
            if (!def.vd_next) break;
            if (def.vd_next < sizeof def) return error = "damaged version definitions", false;
            offset += def.vd_next;
        }
    }
    return true;
}

// The integers of a version name after the prefix: "GLIBC_2.34" -> {2, 34}.
std::vector<long> versionNumbers(const std::string& name, std::size_t from) {
    // current is -1 between numbers, so a run of separators adds nothing: "2.2.5" gives {2, 2, 5}.
    std::vector<long> numbers;
    long current = -1;
    for (std::size_t i = from; i < name.size(); ++i) {
        char c = name[i];
        if (c >= '0' && c <= '9') {
            current = (current < 0 ? 0 : current * 10) + (c - '0');
        } else {
            if (current >= 0) numbers.push_back(current);
            current = -1;
        }
    }
    if (current >= 0) numbers.push_back(current);
    return numbers;
}

}  // namespace

std::optional<ElfObject> readElf(const std::string& path, std::string* error) {
    std::string why;
    // Every failure message is prefixed with the path.
    auto fail = [&](const std::string& reason) -> std::optional<ElfObject> {
        if (error) *error = path + ": " + reason;
        return std::nullopt;
    };
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return fail(std::strerror(errno));
    unsigned char ident[EI_NIDENT];
    if (!readAt(file.fd, 0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return fail("not an ELF file");
    // Only little-endian files are read; the structures are copied straight from disk.
    if (ident[EI_DATA] != ELFDATA2LSB) return fail("not a little-endian ELF file");
    ElfObject object;
    bool ok = false;
    // The class byte picks the structure layout that readDynamic is instantiated with.
    if (ident[EI_CLASS] == ELFCLASS64) {
        object.is64 = true;
        ok = readDynamic<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn, Elf64_Addr>(file.fd, object, why);
    } else if (ident[EI_CLASS] == ELFCLASS32) {
        object.is64 = false;
        ok = readDynamic<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn, Elf32_Addr>(file.fd, object, why);
    } else {
        return fail("unknown ELF class");
    }
    if (!ok) return fail(why);
    return object;
}

std::vector<std::string> expandOrigin(const std::vector<std::string>& paths, const std::string& origin) {
    std::vector<std::string> out;
    for (const std::string& p : paths) {
        // One pass, left to right, so a folder whose own name holds "$ORIGIN"
        // is not expanded again. As the loader has it, the token ends at '/'
        // or at the end.
        std::string expanded;
        std::size_t i = 0;
        while (i < p.size()) {
            std::size_t length = 0;
            // ${ORIGIN} is expanded anywhere, bare $ORIGIN only as a whole component: with origin
            // /opt/b, "$ORIGIN/../lib" becomes "/opt/b/../lib" and "$ORIGINAL" stays as written.
            if (p.compare(i, 9, "${ORIGIN}") == 0) length = 9;
            else if (p.compare(i, 7, "$ORIGIN") == 0 && (i + 7 == p.size() || p[i + 7] == '/')) length = 7;
            if (length) {
                expanded += origin;
                i += length;
            } else {
                expanded += p[i++];
            }
        }
        out.push_back(expanded);
    }
    return out;
}

std::string newestVersion(const std::vector<std::string>& versions, const std::string& prefix) {
    std::string best;
    for (const auto& v : versions) {
        if (v.compare(0, prefix.size(), prefix) != 0) continue;
        // Compared as vectors of integers, so GLIBC_2.34 beats GLIBC_2.4 where a string comparison
        // would not; a tie keeps the first, and no match returns an empty string.
        if (best.empty() || versionNumbers(best, prefix.size()) < versionNumbers(v, prefix.size())) best = v;
    }
    return best;
}

// The library path is split on both ':' and ';', and empty entries are dropped.
LibrarySearch::LibrarySearch(bool is64, std::uint16_t machine, std::string libraryPath, std::string cache,
                             std::vector<std::string> defaults)
    : is64_(is64), machine_(machine), libraryPath_(splitPaths(libraryPath, ":;")), cachePath_(std::move(cache)),
      defaults_(std::move(defaults)) {}

std::vector<std::string> LibrarySearch::systemDefaultFolders() {
    // The multiarch folders first, as Debian's loader has them, then the
    // traditional ones of other distributions.
#if defined(__x86_64__)
    const char* triplet = "x86_64-linux-gnu";
#elif defined(__aarch64__)
    const char* triplet = "aarch64-linux-gnu";
#elif defined(__i386__)
    const char* triplet = "i386-linux-gnu";
#else
    // On other architectures only the four traditional folders are searched.
    const char* triplet = "";
#endif
    std::vector<std::string> folders;
    if (*triplet) folders = {std::string("/lib/") + triplet, std::string("/usr/lib/") + triplet};
    for (const char* f : {"/lib64", "/usr/lib64", "/lib", "/usr/lib"}) folders.emplace_back(f);
    return folders;
}

std::optional<ElfKind> readElfKind(const std::string& path) {
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::nullopt;
    struct stat st;
    // Only regular files count, so a directory or device that has a library's name is passed over.
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // The four bytes past the identification hold e_type and then e_machine.
    unsigned char ident[EI_NIDENT + 4];
    if (!readAt(file.fd, 0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return std::nullopt;
    if (ident[EI_DATA] != ELFDATA2LSB || (ident[EI_CLASS] != ELFCLASS64 && ident[EI_CLASS] != ELFCLASS32))
        return std::nullopt;
    ElfKind kind{ident[EI_CLASS] == ELFCLASS64, 0};
    std::memcpy(&kind.machine, ident + EI_NIDENT + 2, sizeof kind.machine);  // e_machine follows e_type
    return kind;
}

bool LibrarySearch::matches(const std::string& path) const {
    auto kind = readElfKind(path);
    // A missing file, a non-ELF file or one of another class or machine is not a match, so the
    // search moves on to the next place.
    return kind && kind->is64 == is64_ && kind->machine == machine_;
}

std::optional<std::string> LibrarySearch::inFolders(const std::string& soname,
                                                    const std::vector<std::string>& folders) const {
    for (const auto& folder : folders) {
        std::string candidate = folder + "/" + soname;
        if (matches(candidate)) return candidate;
    }
    return std::nullopt;
}

// The cache file: since glibc 2.32 its new format alone; before, the old
// format with the new one after it. Either way, string offsets in the new
// table count from the new table's header.
std::optional<std::string> LibrarySearch::inCache(const std::string& soname) const {
    // The cache is read once per LibrarySearch; it is emplaced before reading, so an unreadable or
    // oversized file stays empty and is not retried.
    if (!cache_) {
        cache_.emplace();
        Fd file{::open(cachePath_.c_str(), O_RDONLY | O_CLOEXEC)};
        struct stat st;
        if (file.fd >= 0 && ::fstat(file.fd, &st) == 0 && st.st_size > 0 && st.st_size < (64 << 20)) {
            cache_->resize(static_cast<std::size_t>(st.st_size));
            if (!readAt(file.fd, 0, cache_->data(), cache_->size())) cache_->clear();
        }
    }
    const std::string& data = *cache_;
    static constexpr char kOld[] = "ld.so-1.7.0", kNew[] = "glibc-ld.so.cache1.1";
    std::size_t base = 0;
    // When the old format comes first, the new table starts after its 16-byte header and 12-byte
    // entries, rounded up to 8: an old count of 3 gives 16 + 36 = 52, so base is 56.
    if (data.compare(0, sizeof kOld - 1, kOld) == 0 && data.size() >= 16) {
        std::uint32_t oldCount;
        std::memcpy(&oldCount, data.data() + 12, 4);
        base = (16 + std::size_t(oldCount) * 12 + 7) & ~std::size_t(7);
    }
    // Either layout must leave room for the new table's 48-byte header; anything else finds
    // nothing.
    if (base + 48 > data.size() || data.compare(base, sizeof kNew - 1, kNew) != 0) return std::nullopt;
    std::uint32_t count;
    std::memcpy(&count, data.data() + base + 20, 4);
    for (std::uint32_t i = 0; i < count; ++i) {
        // 24-byte entries follow that header; the key and value offsets sit at bytes 4 and 8 of
        // each entry.
        std::size_t entry = base + 48 + std::size_t(i) * 24;
        // A count larger than the data allows stops at the last whole entry.
        if (entry + 24 > data.size()) break;
        std::uint32_t key, value;
        std::memcpy(&key, data.data() + entry + 4, 4);
        std::memcpy(&value, data.data() + entry + 8, 4);
        if (base + key >= data.size() || base + value >= data.size()) continue;
        // Compared in place; the string's own terminator stops a damaged
        // cache's last string.
        if (std::strcmp(data.c_str() + base + key, soname.c_str()) != 0) continue;
        std::string path(data.c_str() + base + value);
        // Builds for one CPU level are the loader's to choose at run time; a
        // bundle carries the baseline one, found in the folders.
        if (path.find("/glibc-hwcaps/") != std::string::npos) continue;
        // The cache can list libraries of other classes or machines; matches filters them out.
        if (matches(path)) return path;
    }
    return std::nullopt;
}

std::optional<std::string> LibrarySearch::find(const std::string& soname, const std::vector<std::string>& rpaths,
                                               const std::vector<std::string>& runpath) const {
    // A name with a '/' is a path and is used as it is, never searched for.
    if (soname.find('/') != std::string::npos) {
        if (matches(soname)) return soname;
        return std::nullopt;
    }
    // RPATH is consulted only when the object has no RUNPATH.
    if (runpath.empty()) {
        if (auto found = inFolders(soname, rpaths)) return found;
    }
    // After that the order is library path, RUNPATH, cache, then default folders; the first
    // matching file wins.
    if (auto found = inFolders(soname, libraryPath_)) return found;
    if (auto found = inFolders(soname, runpath)) return found;
    if (auto found = inCache(soname)) return found;
    return inFolders(soname, defaults_);
}

}  // namespace ov::foundation
