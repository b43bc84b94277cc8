/*
 * Watches the files a played composition reads and reloads it on every change. The constructor
 * makes the played, watched and ignored paths absolute. recordReads installs a process-wide read
 * observer that feeds noteRead, and start creates the FileWatcher over everything recorded so far.
 * noteRead may run on any thread and extends the watched set under lock_; the watcher's callback
 * hops to the main thread, where reload loads the source again and hands it to the controller. The
 * destructor removes the observer so no read calls into a destroyed session.
 */
#include "entry/Play.h"

#include <chrono>

#include "composition/IsfComposition.h"
#include "composition/IsfDocument.h"
#include "controller/RunnerController.h"
#include "foundation/Files.h"
#include "foundation/Log.h"

using namespace ov;

PlaySession::PlaySession(platform::Application& app, std::string source, bool keepTime, std::set<std::string> ignored,
                         const std::set<std::string>& watched)
    : app_(app), source_(foundation::absolutePath(source)), keepTime_(keepTime) {
    for (const auto& path : watched) loaded_.insert(foundation::absolutePath(path));
    for (const auto& path : ignored) {
        // Folders get a trailing '/' so a prefix test matches only their contents: an ignored
        // /x/App does not swallow /x/App2/f.
        if (foundation::isDirectory(path)) ignoredFolders_.insert(foundation::absolutePath(path) + "/");
        else ignoredFiles_.insert(foundation::absolutePath(path));
    }
}

PlaySession::~PlaySession() { foundation::setReadObserver({}); }

void PlaySession::recordReads() {
    {
        std::lock_guard lock(lock_);
        loaded_.insert(source_);
        // A companion vertex shader counts from the moment it appears.
        if (composition::isIsfFile(source_)) loaded_.insert(composition::isfVertexShaderPath(source_));
    }
    foundation::setReadObserver([this](const std::string& path) { noteRead(path); });
}

void PlaySession::noteRead(const std::string& path) {
    std::string absolute = foundation::absolutePath(path);
    // The ignored sets are filled only in the constructor, so reading them here takes no lock.
    if (ignoredFiles_.contains(absolute)) return;
    for (const auto& folder : ignoredFolders_) {
        if (absolute.starts_with(folder)) return;
    }
    // Plug-ins load once per process; a change to one needs a new one.
    if (absolute.find(".plugin/") != std::string::npos) return;
    std::lock_guard lock(lock_);
    // A path already recorded changes nothing; only a new one re-sends the whole set to the
    // watcher.
    if (!loaded_.insert(absolute).second) return;
    // Before start, or when the watcher failed, watcher_ is null and reads are only recorded.
    if (watcher_) watcher_->watch(loaded_);
}

void PlaySession::start(RunnerController& controller) {
    controller_ = &controller;
    // The watcher's callback only posts; reload and the controller run on the main thread.
    auto watcher = std::make_unique<foundation::FileWatcher>([this] { app_.postToMainThread([this] { reload(); }); });
    if (!watcher->ok()) {
        // Without a watcher the session still records reads but never reloads.
        foundation::log(watcher->error() + "; saves will not reload");
        return;
    }
    {
        // The link thread may be reading an image right now.
        std::lock_guard lock(lock_);
        watcher_ = std::move(watcher);
        watcher_->watch(loaded_);
    }
    foundation::log("playing " + source_ + "; saves reload it");
}

void PlaySession::reload() {
    auto began = std::chrono::steady_clock::now();
    auto report = composition::isIsfFile(source_) ? composition::loadIsfFile(source_)
                                                  : composition::Composition::loadFile(source_);
    std::vector<std::string> errors = report.errors;
    // errors is checked again after replaceComposition, so anything it holds then is reported as a
    // failed reload.
    if (report.composition && errors.empty()) controller_->replaceComposition(report.composition, keepTime_, errors);
    // A load with neither a composition nor errors still gets a message, so the failure branch
    // never logs an empty list.
    if (!report.composition && errors.empty()) errors.push_back("not a valid composition");
    if (!errors.empty()) {
        foundation::log("not reloaded, the last good version plays on: " + source_);
        for (const auto& e : errors) foundation::log("  " + e);
        return;
    }
    // Measured from before the load, so the time covers parsing as well as the controller's
    // replacement.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    foundation::log("reloaded " + foundation::lastPathComponent(source_) + " in " + std::to_string(ms) + " ms");
}
