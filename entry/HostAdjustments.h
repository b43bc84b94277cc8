#pragma once

// What the runner changes in the composition engine before anything loads:
// plug-ins come only from the bundle's own PlugIns folder (never from a
// folder an environment variable names), and the iterator runs its
// subpatches once per index through the replacement below. Installed once
// by main, on the main thread; the replacements only read what it kept.

#include <string>
#include <vector>

#include "composition/Macro.h"
#include "composition/Registry.h"

class HostAdjustments {
public:
    // Installs the three replacements. `plugInsPath` is the bundle's
    // built-in plug-ins folder; a folder that does not exist admits nothing.
    static void install(const std::string& plugInsPath);

    // Replaces QCPlugIn's scan of the standard folders: offers each direct
    // child of the PlugIns folder that is not a patch plug-in to QCPlugIn.
    static void loadAndRegisterAllPlugIns();
    // The children the scan offers to QCPlugIn, sorted: names ending in
    // "plugin" (no dot needed), "GFPlugIn" not true, resolving inside the
    // folder. Those resolving outside are logged and left out.
    static std::vector<std::string> plugInsForQCPlugIn();

    // Replaces the node manager's loader: admits a path only when it resolves
    // strictly inside the PlugIns folder and marks a patch plug-in, then
    // calls the loader it replaced. Anything outside is refused with a log
    // line naming the path.
    static bool loadPlugInAtPath(ov::composition::GFNodeManager& manager, const std::string& path);

    // Replaces the iterator's execution: runs the subpatches for each index
    // below the count, stopping at the first failure with the index there.
    static bool iteratorExecute(ov::composition::QCIterator& self, ov::composition::RenderState& state, double time,
                                const ov::foundation::Dictionary& arguments);
};
