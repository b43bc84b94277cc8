/*
 * Restricts where the composition engine loads plug-ins from and, on engines that have the
 * iterator but neither QCMesh nor QCStream, takes over the iterator's execution. install records
 * the PlugIns folder and swaps in the static methods of HostAdjustments. It keeps the
 * implementations it displaces in file-level pointers, and the replacements call through those
 * pointers. Both loaders go through insidePlugIns, so a refusal is logged the same way whichever
 * one asked.
 */
#include "entry/HostAdjustments.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "foundation/Files.h"
#include "foundation/Log.h"

using namespace ov;
using composition::GFNodeManager;
using composition::QCIterator;

namespace {

// Written by install() before the application starts; read-only afterwards.
std::string gPlugInsPath;
// The node manager's loader as it was before install replaced it; loadPlugInAtPath reaches actual
// loading only through this pointer.
GFNodeManager::LoadPlugInAtPath gKeptLoadPlugInAtPath = nullptr;
// The iterator's own subpatch execution, taken before its execute method is replaced;
// iteratorExecute calls it once per index.
QCIterator::ExecuteSubpatches gKeptExecuteSubpatches = nullptr;

// A flag of the iterator's own, in byte 3 of "_executionFlags": the
// replacement sets it as the engine's execution would; nothing here reads it.
constexpr std::size_t kIterationFlagByte = 3;
constexpr std::uint8_t kIterationFlag = 0x20;

// Shared by both loaders: returns true when path resolves inside gPlugInsPath, otherwise logs the
// refused path and returns false.
bool insidePlugIns(const std::string& path) {
    if (foundation::resolvedInside(path, gPlugInsPath)) return true;
    foundation::log("plug-in " + path + " refused: it is not inside the application's PlugIns folder");
    return false;
}

}  // namespace

void HostAdjustments::install(const std::string& plugInsPath) {
    gPlugInsPath = plugInsPath;
    using composition::runtimeClassExists;
    if (!runtimeClassExists("QCMesh") && !runtimeClassExists("QCStream") && runtimeClassExists("QCIterator")) {
        // Read before the replacement is set, so the kept pointer is the engine's own.
        gKeptExecuteSubpatches = QCIterator::executeSubpatchesImplementation();
        QCIterator::setExecuteImplementation(&HostAdjustments::iteratorExecute);
    }
    composition::QCPlugIn::setLoadAndRegisterAllPlugInsImplementation(&HostAdjustments::loadAndRegisterAllPlugIns);
    gKeptLoadPlugInAtPath = GFNodeManager::setLoadPlugInAtPathImplementation(&HostAdjustments::loadPlugInAtPath);
}

std::vector<std::string> HostAdjustments::plugInsForQCPlugIn() {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error_code overload, a missing or unreadable folder sets ec and the loop runs zero
    // times, so the scan offers nothing instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(gPlugInsPath, ec)) {
        std::string name = entry.path().filename().string();
        if (!name.ends_with("plugin")) continue;
        std::string path = entry.path().string();
        if (composition::isPatchPlugIn(path)) continue;  // the node manager's, loaded with the payload
        if (insidePlugIns(path)) out.push_back(path);
    }
    // Sorted so QCPlugIn loads in name order, whatever order the directory lists.
    std::sort(out.begin(), out.end());
    return out;
}

void HostAdjustments::loadAndRegisterAllPlugIns() {
    for (const auto& path : plugInsForQCPlugIn()) composition::QCPlugIn::loadPlugInAtPath(path);
}

bool HostAdjustments::loadPlugInAtPath(GFNodeManager& manager, const std::string& path) {
    // The folder check comes first, so a path outside is refused even when it is a patch plug-in.
    if (!insidePlugIns(path)) return false;
    if (!composition::isPatchPlugIn(path)) {
        foundation::log("plug-in " + path + " skipped: not a patch plug-in (GFPlugIn is not true)");
        return false;
    }
    return gKeptLoadPlugInAtPath(manager, path);
}

bool HostAdjustments::iteratorExecute(QCIterator& self, composition::RenderState& state, double time,
                                      const foundation::Dictionary& arguments) {
    auto* currentIndex = static_cast<std::uint32_t*>(self.instanceVariable("_currentIndex"));
    auto* inputCount = static_cast<composition::InputPort**>(self.instanceVariable("inputCount"));
    auto* flags = static_cast<std::uint8_t*>(self.instanceVariable("_executionFlags"));
    std::uint32_t count = composition::iterationCount((*inputCount)->indexValue());
    flags[kIterationFlagByte] |= kIterationFlag;
    // The index is written through the instance variable at each step, so the subpatches can read
    // it, and it stays where the loop stopped; a count of zero runs nothing and returns true.
    for (*currentIndex = 0; *currentIndex < count; *currentIndex = *currentIndex + 1) {
        // takeIteration returning false ends the loop early but still counts as success.
        if (!QCIterator::takeIteration(self, state, count)) return true;
        if (!gKeptExecuteSubpatches(self, time, arguments)) return false;
    }
    return true;
}
