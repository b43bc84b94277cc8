#pragma once

// A composition: the description of a patch graph, validated once, from
// which each renderer builds its own patches.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "composition/CompositionFactory.h"
#include "composition/Macro.h"
#include "foundation/Value.h"

namespace ov::composition {

inline constexpr std::string_view kRootPatchKey = "rootPatch";
inline constexpr std::string_view kProtocolsKey = "protocols";

class Composition {
public:
    struct LoadReport {
        std::shared_ptr<Composition> composition;  // null when not a valid composition
        std::vector<std::string> errors;           // every problem found
    };
    // Main thread. `resourceFolders`: where nodes may read files.
    static LoadReport load(std::span<const std::uint8_t> bytes, std::vector<std::string> resourceFolders);
    // Null for data that is not a valid composition; logs the reason once.
    static std::shared_ptr<Composition> compositionWithData(const foundation::Data& data,
                                                            std::vector<std::string> resourceFolders = {});
    // Resources are looked up in the file's folder.
    static LoadReport loadFile(const std::string& path);

    const std::vector<std::string>& protocols() const { return protocols_; }
    // Published ports of the root patch, in file order.
    const std::vector<std::string>& inputKeys() const { return inputKeys_; }
    const std::vector<std::string>& outputKeys() const { return outputKeys_; }
    // Port key -> attribute dictionary, for inputs and outputs.
    const foundation::Dictionary& attributes() const { return attributes_; }
    const std::vector<std::string>& resourceFolders() const { return folders_; }

    // A fresh patch tree; null only if a plug-in class has gone since load.
    std::unique_ptr<MacroPatch> instantiate(std::vector<std::string>* errors = nullptr) const;

private:
    foundation::Dictionary rootPatch_;
    std::vector<std::string> folders_, protocols_, inputKeys_, outputKeys_;
    foundation::Dictionary attributes_;
};

// The engine behind payload loading.
class EngineCompositionFactory : public CompositionFactory {
public:
    explicit EngineCompositionFactory(std::vector<std::string> resourceFolders) : folders_(std::move(resourceFolders)) {}
    void loadPlugInsInFolder(const std::string& folder) override;
    std::shared_ptr<Composition> compositionWithData(const foundation::Data& data) override;

private:
    std::vector<std::string> folders_;
};

}  // namespace ov::composition
