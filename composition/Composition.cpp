/*
 * Turns property-list bytes into a checked Composition. load requires a root dictionary with a
 * "rootPatch" dictionary and, when present, a "protocols" array of strings, then builds one trial
 * patch tree only to record the root's published port keys and their attributes. Problems are
 * gathered in the report rather than thrown. compositionWithData and loadFile wrap load, and
 * instantiate builds a fresh tree from the stored dictionary each time it is called.
 */
#include "composition/Composition.h"

#include "composition/Loader.h"
#include "composition/Registry.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/PropertyList.h"

namespace ov::composition {

using foundation::Dictionary;
using foundation::Value;

Composition::LoadReport Composition::load(std::span<const std::uint8_t> bytes, std::vector<std::string> resourceFolders) {
    LoadReport report;
    auto parsed = foundation::readPropertyList(bytes);
    if (!parsed.value) {
        // rfind at position 0 is a prefix test: an error already starting with "not a property
        // list" is kept, and any other is wrapped, so both read the same way.
        report.errors.push_back(parsed.error.rfind("not a property list", 0) == 0 ? parsed.error
                                                                                 : "not a property list (" + parsed.error + ")");
        return report;
    }
    const Dictionary* root = parsed.value->dictionary();
    if (!root) {
        report.errors.push_back("the root is " + std::string(foundation::kindName(parsed.value->kind())) +
                                ", not a dictionary");
        return report;
    }
    const Value* rootPatch = root->find(kRootPatchKey);
    if (!rootPatch || !rootPatch->dictionary()) {
        report.errors.push_back("no \"rootPatch\" dictionary");
        return report;
    }
    auto c = std::make_shared<Composition>();
    c->rootPatch_ = *rootPatch->dictionary();
    c->folders_ = std::move(resourceFolders);
    if (const Value* protocols = root->find(kProtocolsKey)) {
        if (!protocols->array()) {
            report.errors.push_back("\"protocols\" must be an array of strings");
            return report;
        }
        // A non-string element is recorded and the loop goes on, so every bad element is listed;
        // the non-empty errors then stop the return below from handing out a composition.
        for (const auto& p : *protocols->array()) {
            if (p.string()) c->protocols_.push_back(*p.string());
            else report.errors.push_back("\"protocols\" must be an array of strings");
        }
    }
    // Plug-in classes are registered before the trial build so that it can resolve them.
    QCPlugIn::loadAndRegisterAllPlugInsOnce();
    auto tree = c->instantiate(&report.errors);
    // The trial tree is read only for its ports; any error, from the protocols or from the build,
    // leaves report.composition null and drops c.
    if (!tree || !report.errors.empty()) return report;
    for (const auto& in : tree->inputs()) {
        c->inputKeys_.push_back(in->key());
        c->attributes_.set(in->key(), in->declaration().attributes());
    }
    for (const auto& out : tree->outputs()) {
        c->outputKeys_.push_back(out->key());
        c->attributes_.set(out->key(), out->declaration().attributes());
    }
    report.composition = std::move(c);
    return report;
}

std::shared_ptr<Composition> Composition::compositionWithData(const foundation::Data& data,
                                                              std::vector<std::string> resourceFolders) {
    auto report = load(data.bytes(), std::move(resourceFolders));
    if (!report.composition) {
        // With three errors this logs the first one followed by " (and 2 more)".
        std::string more = report.errors.size() > 1 ? " (and " + std::to_string(report.errors.size() - 1) + " more)" : "";
        foundation::log("not a valid composition: " + report.errors.front() + more);
    }
    return report.composition;
}

Composition::LoadReport Composition::loadFile(const std::string& path) {
    std::string error;
    auto bytes = foundation::readFile(path, &error);
    if (!bytes) return {nullptr, {"cannot read " + error}};
    // Resources are looked up in the folder of the file's absolute path, so a relative path keeps
    // working if the working directory changes later.
    return load(*bytes, {foundation::parentPath(foundation::absolutePath(path))});
}

std::unique_ptr<MacroPatch> Composition::instantiate(std::vector<std::string>* errors) const {
    std::vector<std::string> local;
    // Without an errors vector the messages go into a local one and are dropped.
    return buildPatchTree(rootPatch_, folders_, errors ? *errors : local);
}

void EngineCompositionFactory::loadPlugInsInFolder(const std::string& folder) { QCPatch::loadPlugInsInFolder(folder); }

std::shared_ptr<Composition> EngineCompositionFactory::compositionWithData(const foundation::Data& data) {
    return Composition::compositionWithData(data, folders_);
}

}  // namespace ov::composition
