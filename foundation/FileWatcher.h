#pragma once

// Tells when any of a set of files changes on disk: saved in place, replaced
// by a rename (as most editors save), created or removed. Folders are
// watched, not the files, so a file replaced under its name is still seen.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace ov::foundation {

class FileWatcher {
public:
    // `changed` runs on the watcher's own thread once a burst of changes has
    // been quiet for `settle` (an editor's save is several steps).
    explicit FileWatcher(std::function<void()> changed,
                         std::chrono::milliseconds settle = std::chrono::milliseconds(15));
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // Whether the watch could be set up; the reason in error() when not.
    bool ok() const { return inotify_ >= 0; }
    const std::string& error() const { return error_; }

    // Watches exactly these files from now on (absolute paths). Any thread.
    void watch(const std::set<std::string>& files);

private:
    void run();

    std::function<void()> changed_;
    std::chrono::milliseconds settle_;
    int inotify_ = -1, wake_[2] = {-1, -1};
    std::string error_;
    // Shared by watch() and the thread.
    std::mutex lock_;
    std::map<int, std::string> folders_;  // watch descriptor -> folder
    std::set<std::string> files_;
    std::thread thread_;
};

}  // namespace ov::foundation
