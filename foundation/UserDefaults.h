#pragma once

// The user's preferences for one application: a property-list file under
// $XDG_CONFIG_HOME named after the bundle identifier.
//
// The file is only ever replaced whole (see writeFileAtomically). A file that
// cannot be read or parsed is moved aside with one log line and the store
// starts empty; when it cannot be moved aside the store keeps working in
// memory but never writes over it.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Value.h"

namespace ov::foundation {

class UserDefaults {
public:
    // "$XDG_CONFIG_HOME/<identifier>.plist", $HOME/.config when unset. Bytes
    // other than letters, digits, '.', '-' and '_' become '_', and a leading
    // '.' gets one before it, so the file always lands in that folder.
    static std::string pathForIdentifier(const std::string& identifier);

    // Loads the file now; a missing file is an empty store.
    explicit UserDefaults(std::string path);

    const std::string& path() const { return path_; }

    // All members may be called from any thread; each is serialised.
    std::optional<Value> objectForKey(std::string_view key) const;
    // A null value removes the key. False, with nothing changed, for values a
    // property list cannot hold (see hasPropertyListForm) and keys with NULs.
    bool setObjectForKey(Value value, std::string_view key);
    void removeObjectForKey(std::string_view key);
    // A snapshot: later changes to the store do not reach it. O(1).
    Dictionary dictionaryRepresentation() const;
    // Writes pending changes. True when the file now holds the store, false
    // when it could not be written (logged) or must not be (see above).
    bool synchronize();

private:
    void load();

    std::string path_;
    std::mutex writeMutex_;  // held for a whole synchronize
    mutable std::mutex mutex_;
    // protected by mutex_:
    Dictionary values_;
    std::uint64_t generation_ = 0;       // bumped by every change
    std::uint64_t savedGeneration_ = 0;  // generation the file holds
    bool writable_ = true;               // false while an unreadable file could not be moved aside
};

}  // namespace ov::foundation
