#pragma once

// Patch classes by name, and the plug-ins that bring more of them.
//
// A plug-in is a folder "<Name>.plugin" holding an Info.plist and one shared
// library (named by CFBundleExecutable) that exports
//     extern "C" void ovRegisterPatches(ov::composition::PatchRegistrar&);
// The boolean "GFPlugIn" in Info.plist marks a patch plug-in, which the node
// manager loads; other plug-ins are loaded by QCPlugIn. Built-in patches
// register through a function of the same type.
//
// The two loading routines the host may want to restrict, and the iterator's
// execution, can be replaced at start-up (before any composition exists).
// All of this is main-thread only.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Value.h"

namespace ov::composition {

class Patch;

// What creating a patch from a node of a composition file gets.
struct PatchContext {
    std::string identifier;
    foundation::Dictionary settings;  // the node's "settings"
    // Folders a node may read files from (the composition's folder, or the
    // bundle's resources).
    std::vector<std::string> resourceFolders;

    // The real path of `relative` inside one of the resource folders. Refuses
    // absolute paths and paths that lead outside (through ".." or links).
    std::optional<std::string> resolveFile(std::string_view relative, std::string* error) const;
};

// Returns the patch, or null with `error` set.
using PatchFactory = std::function<std::unique_ptr<Patch>(const PatchContext& context, std::string& error)>;

struct PatchClass {
    std::string name;
    std::string summary;
    PatchFactory create;
    std::string origin;  // "built-in" or the plug-in's path
};

class PatchRegistrar {
public:
    virtual ~PatchRegistrar() = default;
    // False (and logged) when a class of that name exists already.
    virtual bool registerPatchClass(std::string name, std::string summary, PatchFactory create) = 0;
};

using RegisterPatchesFunction = void(PatchRegistrar&);
inline constexpr const char* kPlugInEntryPoint = "ovRegisterPatches";
inline constexpr std::string_view kPatchPlugInKey = "GFPlugIn";

class GFNodeManager {
public:
    // The process's node manager, with the built-in patches registered.
    static GFNodeManager& shared();

    const PatchClass* patchClass(std::string_view name) const;
    std::vector<std::string> classNames() const;
    bool registerPatchClass(std::string name, std::string summary, PatchFactory create, std::string origin);

    // Loads the plug-in at `path` through the installed implementation.
    bool loadPlugInAtPath(const std::string& path);

    using LoadPlugInAtPath = bool (*)(GFNodeManager& manager, const std::string& path);
    static LoadPlugInAtPath loadPlugInAtPathImplementation();
    // Returns the implementation it replaces.
    static LoadPlugInAtPath setLoadPlugInAtPathImplementation(LoadPlugInAtPath implementation);
    // The engine's own: patch plug-ins only ("GFPlugIn" true).
    static bool defaultLoadPlugInAtPath(GFNodeManager& manager, const std::string& path);

    // Tests only: back to a fresh process's registry, so a test binary runs all
    // its tests in one process. Forgets the classes plug-ins registered (their
    // libraries stay loaded) and the once-only scan of QCPlugIn, and puts the
    // engine's own loading routines back.
    static void resetForTesting();

private:
    GFNodeManager();
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<PatchClass>> classes_;  // pointers handed out stay valid
};

class QCPlugIn {
public:
    // Loads the plug-ins of the standard folders through the installed
    // implementation. The engine calls it once, before the first composition.
    static void loadAndRegisterAllPlugIns();
    static void loadAndRegisterAllPlugInsOnce();

    using LoadAndRegisterAll = void (*)();
    static LoadAndRegisterAll loadAndRegisterAllPlugInsImplementation();
    static LoadAndRegisterAll setLoadAndRegisterAllPlugInsImplementation(LoadAndRegisterAll implementation);
    static void defaultLoadAndRegisterAllPlugIns();

    // Loads a plug-in that is not a patch plug-in ("GFPlugIn" false or absent).
    static bool loadPlugInAtPath(const std::string& path);

    // "$XDG_DATA_HOME/ovrelia/PlugIns", then each "$XDG_DATA_DIRS/ovrelia/PlugIns".
    static std::vector<std::string> standardPlugInFolders();
};

class QCPatch {
public:
    // Loads the patch plug-ins that sit directly in `folder`, each through
    // GFNodeManager::loadPlugInAtPath.
    static void loadPlugInsInFolder(const std::string& folder);
};

// Whether the engine has a class of this name ("QCIterator" does; "QCMesh"
// and "QCStream" do not).
bool runtimeClassExists(std::string_view name);

// Reads "GFPlugIn" from the Info.plist of the plug-in folder at `path`;
// false when the folder or key is missing.
bool isPatchPlugIn(const std::string& path);

}  // namespace ov::composition
