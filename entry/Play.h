#pragma once

// The runner playing an author's file (`ovrelia play`): the composition the
// bundle carries is that file, and every save of it or of anything it loaded
// replaces the playing composition under the same window.

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "foundation/FileWatcher.h"
#include "platform/Application.h"

class RunnerController;

class PlaySession {
public:
    // `ignored`: files the runner itself reads and writes (its bundle, its
    // preferences), which never count as the author's. `watched`: what the
    // bundle's copy was made from besides `source` (an ISF shader's imports).
    PlaySession(ov::platform::Application& app, std::string source, bool keepTime, std::set<std::string> ignored,
                const std::set<std::string>& watched);
    ~PlaySession();

    // Main thread, before the controller starts: from now on every file read
    // counts as one the composition loads.
    void recordReads();
    // Main thread, after start-up: watches the file and what it loads.
    void start(RunnerController& controller);

private:
    void noteRead(const std::string& path);
    void reload();  // main thread

    ov::platform::Application& app_;
    std::string source_;
    bool keepTime_;
    std::set<std::string> ignoredFiles_, ignoredFolders_;
    RunnerController* controller_ = nullptr;
    // Any thread: the files read so far (the link thread reads images).
    std::mutex lock_;
    std::set<std::string> loaded_;
    std::unique_ptr<ov::foundation::FileWatcher> watcher_;
};
