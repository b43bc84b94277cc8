/*
 * Watches the folders that hold a set of files with inotify and calls `changed_` on a background
 * thread once changes to those files have been quiet for `settle_`. The constructor opens a
 * non-blocking inotify descriptor and a wake pipe, then starts run(). watch() replaces the watched
 * folders and file set under `lock_`, and run() takes the same lock while matching events against
 * them. The destructor writes to the pipe so that poll returns and the thread exits before the
 * descriptors close. If setup fails, no thread runs and watch() does nothing.
 */
#include "foundation/FileWatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/Files.h"

namespace ov::foundation {

namespace {

// Close-write catches saves in place, moved-to and create catch a file replaced by rename or newly
// made, and delete and moved-from catch removals.
constexpr std::uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM;

}  // namespace

FileWatcher::FileWatcher(std::function<void()> changed, std::chrono::milliseconds settle)
    : changed_(std::move(changed)), settle_(settle) {
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error_ = std::string("cannot watch files: ") + std::strerror(errno);
        if (inotify_ >= 0) ::close(inotify_);
        inotify_ = -1;
        return;
    }
    // The thread starts only once both descriptors exist, so run() never polls a -1.
    thread_ = std::thread([this] { run(); });
}

FileWatcher::~FileWatcher() {
    if (thread_.joinable()) {
        char stop = 1;
        (void)!::write(wake_[1], &stop, 1);
        thread_.join();
    }
    for (int fd : {inotify_, wake_[0], wake_[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

void FileWatcher::watch(const std::set<std::string>& files) {
    if (inotify_ < 0) return;
    std::lock_guard lock(lock_);
    std::set<std::string> folders;
    for (const auto& file : files) folders.insert(parentPath(file));
    // Folders still needed keep their watch descriptor, and erasing them from `folders` leaves
    // only new ones to add. For example, old {/a, /b} and new files in /b and /c remove /a, keep
    // /b and add /c.
    for (auto it = folders_.begin(); it != folders_.end();) {
        if (folders.contains(it->second)) {
            folders.erase(it->second);
            ++it;
        } else {
            inotify_rm_watch(inotify_, it->first);
            it = folders_.erase(it);
        }
    }
    // A folder that does not exist yet is not watched; its files count once
    // the next load names them again.
    for (const auto& folder : folders) {
        // Several files in one folder share a single watch.
        int wd = inotify_add_watch(inotify_, folder.c_str(), kFolderEvents);
        if (wd >= 0) folders_[wd] = folder;
    }
    // Events for names outside this set are ignored even inside watched folders.
    files_ = files;
}

void FileWatcher::run() {
    using Clock = std::chrono::steady_clock;
    alignas(inotify_event) char buffer[16 * 1024];
    bool pending = false;
    Clock::time_point due{};
    while (true) {
        // With nothing pending, poll waits indefinitely; otherwise it waits only for what is left
        // of the settle time, clamped at 0 once overdue.
        int timeout = -1;
        if (pending) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
            timeout = static_cast<int>(std::max<long long>(0, left));
        }
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        int n = ::poll(fds, 2, timeout);
        if (n < 0 && errno != EINTR) return;
        // A stop request wins, so a change still pending is not reported once destruction begins.
        if (fds[1].revents) return;
        if (n > 0 && (fds[0].revents & POLLIN)) {
            ssize_t length;
            // The non-blocking read is repeated until it fails with no more data, so all queued
            // events are handled before the next poll.
            while ((length = ::read(inotify_, buffer, sizeof buffer)) > 0) {
                std::lock_guard lock(lock_);
                for (char* p = buffer; p < buffer + length;) {
                    auto* event = reinterpret_cast<inotify_event*>(p);
                    // Each record is a header plus `len` bytes of padded name; stepping past it
                    // first keeps skipped events from stalling the loop.
                    p += sizeof(inotify_event) + event->len;
                    auto folder = folders_.find(event->wd);
                    // A zero `len` means the event concerns the watched folder itself and carries
                    // no file name.
                    if (folder == folders_.end() || event->len == 0) continue;
                    if (!files_.contains(joinPath(folder->second, event->name))) continue;
                    pending = true;
                    // Each matching event pushes the deadline back. With settle 15 ms, events at
                    // 0, 10 and 20 ms give one call at about 35 ms.
                    due = Clock::now() + settle_;
                }
            }
        }
        if (pending && Clock::now() >= due) {
            pending = false;
            // `lock_` is not held here, so the callback may call watch().
            changed_();
        }
    }
}

}  // namespace ov::foundation
