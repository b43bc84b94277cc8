/*
 * Provides POSIX file helpers. readFile loads a whole regular file bounded by a size limit and
 * first reports each request to an optional observer. writeFileAtomically replaces a file through
 * a synced temporary and a rename, but writes pipes and character devices in place. The path
 * helpers work on strings alone, except realPath and resolvedInside, which resolve links. Failures
 * fill the optional `error` as "what: reason". writeFileAtomically names its temporaries with
 * atomicTemporaryPrefix, so leftovers from a killed write can be matched.
 */
#include "foundation/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ov::foundation {

namespace {

// It reads errno when called, so it must come before any call that could change errno.
void setError(std::string* error, const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
}

// write may take fewer bytes than asked, so the loop continues from where it stopped and retries
// after a signal.
bool writeAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

std::string tooLarge(std::size_t limit) {
    // Limits of 1 MiB or more are shown in whole MiB rounded down, smaller ones in bytes. For
    // example, 512 << 20 gives "512 MiB" and 1000 gives "1000 bytes".
    std::string amount = limit >= (std::size_t(1) << 20) ? std::to_string(limit >> 20) + " MiB" : std::to_string(limit) + " bytes";
    return "larger than " + amount + ", the most read at once";
}

}  // namespace

namespace {

std::mutex readObserverLock;
std::function<void(const std::string&)> readObserver;

}  // namespace

void setReadObserver(std::function<void(const std::string& path)> observer) {
    std::lock_guard lock(readObserverLock);
    readObserver = std::move(observer);
}

std::optional<std::vector<std::uint8_t>> readFile(const std::string& path, std::string* error, std::size_t limit) {
    {
        std::lock_guard lock(readObserverLock);
        // The observer runs before open, so missing files are reported too, and it runs under the
        // lock, so it must not call setReadObserver.
        if (readObserver) readObserver(path);
    }
    // Without blocking: opening a named pipe would wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        setError(error, path);
        return std::nullopt;
    }
    auto fail = [&](const std::string& why) -> std::optional<std::vector<std::uint8_t>> {
        if (error) *error = path + ": " + why;
        ::close(fd);
        return std::nullopt;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return fail(std::strerror(EISDIR));
    // Devices, pipes and sockets never end or never start.
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    // An oversized file is refused from its size before any byte is read, and the size then sizes
    // the buffer.
    if (static_cast<std::uint64_t>(st.st_size) > limit)
        return fail(tooLarge(limit));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t chunk[65536];
    for (;;) {
        ssize_t r = ::read(fd, chunk, sizeof chunk);
        if (r < 0) {
            if (errno == EINTR) continue;
            return fail(std::strerror(errno));
        }
        if (r == 0) break;
        // A file still growing as it is read stops at the limit too.
        if (bytes.size() + static_cast<std::size_t>(r) > limit)
            return fail(tooLarge(limit));
        bytes.insert(bytes.end(), chunk, chunk + r);
    }
    ::close(fd);
    return bytes;
}

std::string atomicTemporaryPrefix(const std::string& path) {
    // For example, "/d/a.json" gives "/d/.a.json.tmp-": a hidden name in the same folder, so the
    // rename stays within one file system.
    return joinPath(parentPath(path), "." + lastPathComponent(path) + ".tmp-");
}

namespace {

// A pipe or a character device is written as it stands: renaming over it
// would put a file in its place (and a device node is not ours to replace).
bool writeInPlace(const std::string& path, std::span<const std::uint8_t> bytes, std::string* error) {
    // Without blocking: a pipe nobody reads would wait for good.
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // Opening a pipe for writing without blocking fails with ENXIO when it has no reader.
        if (errno == ENXIO && error) *error = path + ": nobody reads from it";
        else setError(error, path);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    bool written = writeAll(fd, bytes.data(), bytes.size());
    if (!written) setError(error, path);
    ::close(fd);
    return written;
}

}  // namespace

bool writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes, int mode,
                         std::string* error, const std::function<void()>& beforeRename) {
    struct stat existing {};
    // stat follows links, and a missing path falls through to creation. A link to a regular file
    // is itself replaced by the rename.
    if (::stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        if (S_ISFIFO(existing.st_mode) || S_ISCHR(existing.st_mode)) return writeInPlace(path, bytes, error);
        if (error) *error = path + ": not a regular file; nothing written";
        return false;
    }
    // mkostemp fills in the six X's with a unique suffix and creates the file with mode 0600, so
    // fchmod below sets the mode requested.
    std::string tmp = atomicTemporaryPrefix(path) + "XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        setError(error, "cannot create a file in " + parentPath(path));
        return false;
    }
    auto fail = [&](const std::string& what) {
        setError(error, what);
        // errno is kept across close and unlink so the caller still sees the cause of the failure.
        int saved = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        errno = saved;
        return false;
    };
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail(tmp);
    if (!writeAll(fd, bytes.data(), bytes.size())) return fail(tmp);
    if (::fsync(fd) != 0) return fail(tmp);
    // close can report a write error deferred until then, so its failure also discards the
    // temporary.
    if (::close(fd) != 0) {
        fd = -1;
        setError(error, tmp);
        ::unlink(tmp.c_str());
        return false;
    }
    // At this point the new data is complete and synced while the old file still holds the name.
    if (beforeRename) beforeRename();
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        setError(error, path);
        ::unlink(tmp.c_str());
        return false;
    }
    // The rename is durable only once the folder's entry is.
    int dir = ::open(parentPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened or synced does not fail the call.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeDirectories(const std::string& path, std::string* error) {
    // An empty path or an existing folder succeeds at once.
    if (path.empty() || isDirectory(path)) return true;
    std::string parent = parentPath(path);
    // Ancestors are created first, and the recursion stops at "/" or ".", whose parent is
    // themselves.
    if (parent != path && !makeDirectories(parent, error)) return false;
    // EEXIST is accepted, so a folder made by someone else in the meantime does not fail the call.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        setError(error, path);
        return false;
    }
    return true;
}

std::string lastPathComponent(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // For example, "/a/b/" gives "b".
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string parentPath(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    // For example, "a.txt" gives ".", "/a" gives "/" and "/a/b/" gives "/a".
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

std::string joinPath(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    // An absolute second part replaces the first: joinPath("/x", "/y") is "/y".
    if (!b.empty() && b.front() == '/') return b;
    return a.back() == '/' ? a + b : a + "/" + b;
}

std::string absolutePath(const std::string& path) {
    std::string full = path;
    if (full.empty() || full.front() != '/') {
        char cwd[4096];
        // If the working folder cannot be read, "/" is used in its place.
        full = joinPath(::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string("/"), path);
    }
    std::vector<std::string> parts;
    std::size_t i = 0;
    // Using `<=` lets the part after the last slash be handled, and i passes the end only after
    // that.
    while (i <= full.size()) {
        auto j = full.find('/', i);
        if (j == std::string::npos) j = full.size();
        std::string part = full.substr(i, j - i);
        if (part == "..") {
            // A ".." at the root is dropped. With the working folder at /h, "x/./y/../z" gives
            // "/h/x/z" and "/../a" gives "/a".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

std::string realPath(const std::string& path) {
    char buf[PATH_MAX];
    // An empty path gives an empty result without calling realpath.
    return !path.empty() && ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::optional<std::string> resolvedInside(const std::string& path, const std::string& folder) {
    std::string base = realPath(folder), candidate = realPath(path);
    if (base.empty() || candidate.empty()) return std::nullopt;
    // The trailing slash keeps "/srv/app2/x" from matching folder "/srv/app", and the length test
    // rejects the folder itself.
    if (base != "/") base += '/';
    if (candidate.size() <= base.size() || candidate.compare(0, base.size(), base) != 0) return std::nullopt;
    return candidate;
}

}  // namespace ov::foundation
