#pragma once

// File-system helpers shared by every layer: whole-file reads and
// crash-safe replacement.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ov::foundation {

// The most readFile takes unless told otherwise.
inline constexpr std::size_t kReadLimit = std::size_t(512) << 20;

// The whole of a regular file (links followed), or none with `error` set:
// a missing file, a folder, a device, a pipe or a socket (opened without
// blocking), or more than `limit` bytes.
std::optional<std::vector<std::uint8_t>> readFile(const std::string& path, std::string* error = nullptr,
                                                  std::size_t limit = kReadLimit);

// While set, `observer` hears of every path readFile is asked for, read or
// not, on the reading thread: what a composition loads, for whoever reloads
// it when one of those files changes. An empty function ends it.
void setReadObserver(std::function<void(const std::string& path)> observer);

// Replaces `path` so that a crash or kill at any moment leaves either the old
// file or the new one, never a mix: temporary file beside it, fsync, rename,
// fsync of the folder. A named pipe or a character device (/dev/stdout) is
// written in place instead; a folder, socket or block device is refused. `beforeRename` runs after the data is durable and
// before it takes the file's name (for fault injection). The temporary file
// is removed on failure.
bool writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes, int mode = 0644,
                         std::string* error = nullptr, const std::function<void()>& beforeRename = {});

// Name prefix of the temporary files writeFileAtomically leaves behind when
// killed; cleaners match on it.
std::string atomicTemporaryPrefix(const std::string& path);

bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);
bool makeDirectories(const std::string& path, std::string* error = nullptr);
std::string lastPathComponent(const std::string& path);
std::string parentPath(const std::string& path);
std::string joinPath(const std::string& a, const std::string& b);
// Absolute, without "." and ".." components; symbolic links are not resolved.
std::string absolutePath(const std::string& path);
// The canonical path (links resolved), or empty when it does not exist.
std::string realPath(const std::string& path);
// The canonical path of `path` when it exists and lies strictly inside the
// existing folder `folder` once both are resolved; none otherwise. A sibling
// sharing the folder's name as a prefix is not inside it.
std::optional<std::string> resolvedInside(const std::string& path, const std::string& folder);

}  // namespace ov::foundation
