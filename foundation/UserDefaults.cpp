/*
 * Keeps one application's preferences as a Dictionary in memory and mirrors it to a property-list
 * file. The constructor loads the file once. A missing file gives an empty store. An unreadable or
 * unparsable file is renamed aside and the store starts empty; if that rename fails, writable_ is
 * cleared. Setters change values_ under mutex_ and bump generation_. synchronize compares
 * generation_ with savedGeneration_, copies the dictionary, serialises it as XML outside mutex_
 * and replaces the file. It records the copied generation only after the write succeeds, and
 * writeMutex_ keeps two synchronize calls from interleaving.
 */
#include "foundation/UserDefaults.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/PropertyList.h"

namespace ov::foundation {

namespace {

// A temporary file older than this was left by a writer that died; younger
// ones may belong to another process writing right now.
constexpr time_t kStaleTemporarySeconds = 60;

// Deletes leftovers from interrupted atomic writes: entries in the file's folder whose names start
// with the temporary prefix for this path and that are older than kStaleTemporarySeconds. A folder
// that cannot be opened, or an unlink that fails, is passed over silently.
void removeStaleTemporaries(const std::string& path) {
    std::string prefix = lastPathComponent(atomicTemporaryPrefix(path));
    std::string folder = parentPath(path);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    time_t now = ::time(nullptr);
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name.rfind(prefix, 0) != 0) continue;
        std::string full = joinPath(folder, name);
        struct stat st {};
        // lstat and S_ISREG leave symlinks and folders with the prefix in place rather than
        // judging them by their targets.
        if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtime > kStaleTemporarySeconds) {
            ::unlink(full.c_str());
        }
    }
    ::closedir(dir);
}

// Builds path + ".corrupt-" + a local-time stamp. If a file already has that name, it appends
// "-1", "-2" and so on until fileExists reports none, so an earlier aside file is never
// overwritten.
std::string asideName(const std::string& path) {
    char stamp[32];
    time_t now = ::time(nullptr);
    struct tm tm {};
    ::localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &tm);
    std::string base = path + ".corrupt-" + stamp;
    std::string candidate = base;
    for (int i = 1; fileExists(candidate); ++i) candidate = base + "-" + std::to_string(i);
    return candidate;
}

}  // namespace

std::string UserDefaults::pathForIdentifier(const std::string& identifier) {
    // The identifier comes from the bundle: keep the file name inside the
    // configuration folder whatever it holds.
    std::string name;
    // Each byte is mapped on its own, so "a/b c" becomes "a_b_c", and every byte of a multi-byte
    // character becomes '_'.
    for (char c : identifier) name += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ? c : '_';
    // "" becomes "_" and ".x" becomes "_.x", so the name can be neither empty nor hidden nor "."
    // or "..".
    if (name.empty() || name.front() == '.') name.insert(0, "_");
    std::string config;
    // A relative XDG_CONFIG_HOME is ignored. Without HOME the folder is /tmp/.config.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        config = xdg;
    } else {
        const char* home = std::getenv("HOME");
        config = joinPath(home && *home ? home : "/tmp", ".config");
    }
    return joinPath(config, name + ".plist");
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) { load(); }

void UserDefaults::load() {
    removeStaleTemporaries(path_);
    struct stat st {};
    // Only ENOENT counts as an empty store. Any other lstat failure goes on to readFile, and its
    // failure moves the file aside.
    if (::lstat(path_.c_str(), &st) != 0 && errno == ENOENT) return;
    std::string error;
    auto bytes = readFile(path_, &error);
    std::string problem;
    if (!bytes) {
        problem = "unreadable (" + error.substr(error.rfind(": ") + 2) + ")";
    } else {
        auto parsed = readPropertyList(*bytes);
        // A valid property list whose root is not a dictionary is also treated as a damaged file.
        if (parsed.value && parsed.value->dictionary()) {
            values_ = *parsed.value->dictionary();
            return;
        }
        problem = parsed.value ? "not a dictionary" : "corrupt (" + parsed.error + ")";
    }
    std::string aside = asideName(path_);
    // If the rename fails, writable_ is cleared, so synchronize never writes over the damaged
    // file.
    if (::rename(path_.c_str(), aside.c_str()) == 0) {
        log("preferences " + path_ + " " + problem + "; moved to " + aside + ", starting empty");
    } else {
        writable_ = false;
        log("preferences " + path_ + " " + problem + " and cannot be moved aside (" + std::strerror(errno) +
            "); starting empty, changes will not be saved");
    }
}

std::optional<Value> UserDefaults::objectForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Value* v = values_.find(key);
    return v ? std::optional<Value>(*v) : std::nullopt;
}

// Validation runs before the lock is taken. hasPropertyListForm builds a whole libplist tree, and
// that cost stays outside mutex_.
bool UserDefaults::setObjectForKey(Value value, std::string_view key) {
    if (value.isNull()) {
        removeObjectForKey(key);
        return true;
    }
    if (key.find('\0') != std::string_view::npos || !hasPropertyListForm(value)) return false;
    std::lock_guard lock(mutex_);
    values_.set(key, std::move(value));
    // Bumped even when the new value equals the old one, so the next synchronize rewrites the
    // file.
    ++generation_;
    return true;
}

void UserDefaults::removeObjectForKey(std::string_view key) {
    std::lock_guard lock(mutex_);
    // Bumped only when the key existed, so removing an absent key leaves nothing to save.
    if (values_.remove(key)) ++generation_;
}

// The copy shares storage with values_. Dictionary's copy on write gives values_ fresh storage at
// its next change.
Dictionary UserDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    return values_;
}

bool UserDefaults::synchronize() {
    // One writer at a time, so an older snapshot never lands after a newer one.
    std::lock_guard writing(writeMutex_);
    Dictionary snapshot;
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        if (!writable_) return false;
        // Returns true without touching the file when nothing has changed since the last
        // successful save.
        if (generation_ == savedGeneration_) return true;
        snapshot = values_;
        generation = generation_;
    }
    std::string error;
    // Serialising and writing happen outside mutex_, so readers and setters are not held up by
    // file input and output.
    auto bytes = writePropertyList(Value(snapshot), PropertyListFormat::Xml, &error);
    if (!bytes) {
        log("preferences " + path_ + " not saved: " + error);
        return false;
    }
    if (!makeDirectories(parentPath(path_), &error) || !writeFileAtomically(path_, *bytes, 0644, &error)) {
        log("preferences " + path_ + " not saved: " + error);
        return false;
    }
    std::lock_guard lock(mutex_);
    // Only ever raised. Changes made during the write leave generation_ above it, so the next
    // synchronize saves them.
    if (savedGeneration_ < generation) savedGeneration_ = generation;
    return true;
}

}  // namespace ov::foundation
