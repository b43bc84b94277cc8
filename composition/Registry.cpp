/*
 * Keeps the process-wide table of patch classes and loads plug-ins that add to it. GFNodeManager
 * is a lazily created singleton whose constructor registers the built-ins. It guards its class
 * list with a mutex, and the first registration of a name wins. A plug-in is a ".plugin" folder
 * whose Info.plist names a library beside it; the library is opened and its entry point is called
 * with an OriginRegistrar that tags and counts what it registers. Loading one plug-in and loading
 * all of them both go through replaceable function pointers, and loading all runs at most once
 * until resetForTesting(). resolveFile() keeps file names from a composition inside its resource
 * folders.
 */
#include "composition/Registry.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "composition/patches/BuiltIns.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/PropertyList.h"

namespace ov::composition {

namespace {

using foundation::Dictionary;
using foundation::log;

Dictionary plugInInfo(const std::string& path) {
    auto bytes = foundation::readFile(foundation::joinPath(path, "Info.plist"));
    if (!bytes) return {};
    auto parsed = foundation::readPropertyList(*bytes);
    // A missing or unreadable Info.plist, or one whose top level is not a dictionary, yields an
    // empty dictionary, so later lookups simply find nothing.
    return parsed.value && parsed.value->dictionary() ? *parsed.value->dictionary() : Dictionary{};
}

// Registers on behalf of one plug-in, naming it in what it logs.
class OriginRegistrar : public PatchRegistrar {
public:
    OriginRegistrar(GFNodeManager& manager, std::string origin) : manager_(manager), origin_(std::move(origin)) {}
    bool registerPatchClass(std::string name, std::string summary, PatchFactory create) override {
        bool ok = manager_.registerPatchClass(std::move(name), std::move(summary), std::move(create), origin_);
        (ok ? registered : refused)++;
        return ok;
    }
    int registered = 0, refused = 0;

private:
    GFNodeManager& manager_;
    std::string origin_;
};

// Opens the plug-in's library and lets it register. The library stays
// loaded for the life of the process: its classes' code lives there.
bool loadPlugInLibrary(GFNodeManager& manager, const std::string& path) {
    Dictionary info = plugInInfo(path);
    const foundation::Value* exe = info.find("CFBundleExecutable");
    // The library name must be non-empty and contain no '/', which keeps the library directly
    // inside the plug-in's own folder.
    if (!exe || !exe->string() || exe->string()->empty() || exe->string()->find('/') != std::string::npos) {
        log("plug-in " + path + " skipped: Info.plist names no library (CFBundleExecutable)");
        return false;
    }
    std::string library = foundation::joinPath(path, *exe->string());
    // RTLD_NOW resolves every symbol at load time, so unresolved references fail here instead of
    // later; RTLD_LOCAL keeps this library's symbols out of the way of later loads.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        log("plug-in " + path + " skipped: " + (why ? why : "cannot load its library"));
        return false;
    }
    auto* entry = reinterpret_cast<RegisterPatchesFunction*>(::dlsym(handle, kPlugInEntryPoint));
    if (!entry) {
        log("plug-in " + path + " skipped: its library exports no " + kPlugInEntryPoint);
        ::dlclose(handle);
        return false;
    }
    OriginRegistrar registrar(manager, path);
    // Classes registered before an exception stay registered and are counted in the check below.
    try {
        entry(registrar);
    } catch (const std::exception& e) {
        log("plug-in " + path + " failed while registering: " + e.what());
    } catch (...) {
        log("plug-in " + path + " failed while registering");
    }
    // A plug-in whose classes were all refused as duplicates counts as skipped. Its library is not
    // closed at this point.
    if (registrar.registered == 0) {
        log("plug-in " + path + " skipped: it registered no new patch class");
        return false;
    }
    return true;
}

// Process-wide hooks, restored by resetForTesting().
GFNodeManager::LoadPlugInAtPath gLoadPlugInAtPath = &GFNodeManager::defaultLoadPlugInAtPath;
QCPlugIn::LoadAndRegisterAll gLoadAndRegisterAll = &QCPlugIn::defaultLoadAndRegisterAllPlugIns;
// Set before loading starts, so later calls to loadAndRegisterAllPlugInsOnce() return at once.
bool gLoadedAll = false;

std::vector<std::string> plugInsIn(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // With an error code, a missing or unreadable folder yields no entries instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() == ".plugin" && entry.is_directory(ec)) out.push_back(entry.path().string());
    }
    std::sort(out.begin(), out.end());  // a stable order decides which duplicate wins
    return out;
}

}  // namespace

std::optional<std::string> PatchContext::resolveFile(std::string_view relative, std::string* error) const {
    // Fills the error only when the caller passes somewhere to put it.
    auto fail = [&](std::string why) -> std::optional<std::string> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    if (relative.empty()) return fail("no file named");
    if (relative.front() == '/') return fail("\"" + std::string(relative) + "\" is an absolute path; name a file inside the composition's folder");
    // Folders are tried in order, and the first one where the path exists decides. A path there
    // that escapes the folder is an error; the later folders are not tried.
    for (const auto& folder : resourceFolders) {
        if (!foundation::isDirectory(folder)) continue;
        std::string path = foundation::joinPath(folder, std::string(relative));
        if (foundation::realPath(path).empty()) continue;
        if (auto inside = foundation::resolvedInside(path, folder)) return inside;
        return fail("\"" + std::string(relative) + "\" leads outside the composition's folder");
    }
    return fail("\"" + std::string(relative) + "\" not found beside the composition");
}

GFNodeManager& GFNodeManager::shared() {
    // A function-local static, so it is created on first use and its initialisation is
    // thread-safe.
    static GFNodeManager manager;
    return manager;
}

GFNodeManager::GFNodeManager() {
    // Built-ins carry the origin "built-in", which resetForTesting() keeps.
    OriginRegistrar builtIns(*this, "built-in");
    registerBuiltInPatches(builtIns);
}

const PatchClass* GFNodeManager::patchClass(std::string_view name) const {
    // The returned pointer stays valid as classes are added, because each class is held through
    // unique_ptr; resetForTesting() can remove plug-in classes.
    std::lock_guard lock(mutex_);
    for (const auto& c : classes_) {
        if (c->name == name) return c.get();
    }
    return nullptr;
}

std::vector<std::string> GFNodeManager::classNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& c : classes_) out.push_back(c->name);
    return out;
}

bool GFNodeManager::registerPatchClass(std::string name, std::string summary, PatchFactory create, std::string origin) {
    std::lock_guard lock(mutex_);
    for (const auto& c : classes_) {
        if (c->name == name) {
            // The log names both origins, so a conflict can be traced to the plug-in that defined
            // the class first.
            log("patch class \"" + name + "\" from " + origin + " refused: " + c->origin + " defines it already");
            return false;
        }
    }
    classes_.push_back(std::make_unique<PatchClass>(
        PatchClass{std::move(name), std::move(summary), std::move(create), std::move(origin)}));
    return true;
}

// Goes through the replaceable hook, so an installed replacement handles every single-plug-in load
// made here.
bool GFNodeManager::loadPlugInAtPath(const std::string& path) { return gLoadPlugInAtPath(*this, path); }

GFNodeManager::LoadPlugInAtPath GFNodeManager::loadPlugInAtPathImplementation() { return gLoadPlugInAtPath; }

GFNodeManager::LoadPlugInAtPath GFNodeManager::setLoadPlugInAtPathImplementation(LoadPlugInAtPath implementation) {
    auto old = gLoadPlugInAtPath;
    gLoadPlugInAtPath = implementation;
    return old;
}

bool GFNodeManager::defaultLoadPlugInAtPath(GFNodeManager& manager, const std::string& path) {
    if (!isPatchPlugIn(path)) {
        log("plug-in " + path + " skipped: not a patch plug-in (GFPlugIn is not true)");
        return false;
    }
    return loadPlugInLibrary(manager, path);
}

// Removes only plug-in classes, puts back both default hooks and allows loading all again;
// libraries already opened stay loaded.
void GFNodeManager::resetForTesting() {
    GFNodeManager& manager = shared();
    {
        std::lock_guard lock(manager.mutex_);
        std::erase_if(manager.classes_, [](const auto& c) { return c->origin != "built-in"; });
    }
    gLoadedAll = false;
    gLoadPlugInAtPath = &GFNodeManager::defaultLoadPlugInAtPath;
    gLoadAndRegisterAll = &QCPlugIn::defaultLoadAndRegisterAllPlugIns;
}

bool isPatchPlugIn(const std::string& path) {
    Dictionary info = plugInInfo(path);
    const foundation::Value* flag = info.find(kPatchPlugInKey);
    // The key must hold a boolean true; a missing key or a value that is not a boolean counts as
    // false.
    return flag && flag->boolean().value_or(false);
}

void QCPlugIn::loadAndRegisterAllPlugIns() { gLoadAndRegisterAll(); }

void QCPlugIn::loadAndRegisterAllPlugInsOnce() {
    if (gLoadedAll) return;
    gLoadedAll = true;
    loadAndRegisterAllPlugIns();
}

QCPlugIn::LoadAndRegisterAll QCPlugIn::loadAndRegisterAllPlugInsImplementation() { return gLoadAndRegisterAll; }

QCPlugIn::LoadAndRegisterAll QCPlugIn::setLoadAndRegisterAllPlugInsImplementation(LoadAndRegisterAll implementation) {
    auto old = gLoadAndRegisterAll;
    gLoadAndRegisterAll = implementation;
    return old;
}

void QCPlugIn::defaultLoadAndRegisterAllPlugIns() {
    // Folders are taken in order and the plug-ins in each are sorted. Because the first
    // registration of a name wins, earlier folders take precedence. Patch plug-ins go through the
    // manager's hook and the others through QCPlugIn.
    for (const auto& folder : standardPlugInFolders()) {
        for (const auto& path : plugInsIn(folder)) {
            if (isPatchPlugIn(path)) GFNodeManager::shared().loadPlugInAtPath(path);
            else loadPlugInAtPath(path);
        }
    }
}

bool QCPlugIn::loadPlugInAtPath(const std::string& path) {
    // Patch plug-ins are refused here so that they load only through the manager and its hook.
    if (isPatchPlugIn(path)) {
        log("plug-in " + path + " skipped: a patch plug-in belongs to the node manager");
        return false;
    }
    return loadPlugInLibrary(GFNodeManager::shared(), path);
}

std::vector<std::string> QCPlugIn::standardPlugInFolders() {
    std::vector<std::string> folders;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // XDG_DATA_HOME counts only when it is absolute; otherwise HOME/.local/share is used, or
    // nothing when HOME is unset or empty.
    if (dataHome && dataHome[0] == '/') folders.push_back(dataHome);
    else if (home && *home) folders.push_back(foundation::joinPath(home, ".local/share"));
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    // Splits on ':' and drops empty or relative entries; for example "/opt/a::rel:/usr/share"
    // gives /opt/a and /usr/share. Using <= handles the last segment, and start then passes the
    // end.
    while (start <= list.size()) {
        auto colon = list.find(':', start);
        if (colon == std::string::npos) colon = list.size();
        std::string dir = list.substr(start, colon - start);
        if (!dir.empty() && dir[0] == '/') folders.push_back(dir);
        start = colon + 1;
    }
    // Each base folder gets the "ovrelia/PlugIns" subfolder appended.
    for (auto& f : folders) f = foundation::joinPath(f, "ovrelia/PlugIns");
    return folders;
}

void QCPatch::loadPlugInsInFolder(const std::string& folder) {
    // Every plug-in goes to the manager, and the default manager loader skips those not flagged as
    // patch plug-ins.
    for (const auto& path : plugInsIn(folder)) GFNodeManager::shared().loadPlugInAtPath(path);
}

bool runtimeClassExists(std::string_view name) {
    // A fixed list of names; nothing registered at runtime is consulted.
    static constexpr std::string_view kClasses[] = {"QCComposition", "QCRenderer", "QCPatch",
                                                    "QCPlugIn",      "GFNodeManager", "QCIterator"};
    return std::find(std::begin(kClasses), std::end(kClasses), name) != std::end(kClasses);
}

}  // namespace ov::composition
