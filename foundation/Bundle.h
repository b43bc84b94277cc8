#pragma once

// An application bundle on disk:
//   <bundle>/Contents/Info.plist
//   <bundle>/Contents/Linux/<executable>
//   <bundle>/Contents/Resources/
//   <bundle>/Contents/PlugIns/
// An executable outside that layout is its own flat bundle: its folder is
// the bundle and the resources folder at once.

#include <optional>
#include <string>
#include <string_view>

#include "foundation/Value.h"

namespace ov::foundation {

class Bundle {
public:
    // The bundle of the running executable (/proc/self/exe). First call on the
    // main thread; read-only afterwards.
    static const Bundle& main();

    static Bundle forExecutable(const std::string& executablePath);
    static Bundle atPath(const std::string& bundlePath);

    const std::string& bundlePath() const { return bundlePath_; }
    const std::string& resourcePath() const { return resourcePath_; }
    const std::string& builtInPlugInsPath() const { return plugInsPath_; }
    // Empty when a bundle opened by path names no executable.
    const std::string& executablePath() const { return executablePath_; }
    // Empty when Info.plist is missing or is not a dictionary.
    const Dictionary& infoDictionary() const { return info_; }
    std::string bundleIdentifier() const;

    // Path of "<name>.<type>" in the resources folder (type may be empty),
    // when that file exists. Names with a '/' find nothing.
    std::optional<std::string> pathForResource(std::string_view name, std::string_view type) const;

    static constexpr std::string_view kInfoFile = "Info.plist";
    static constexpr std::string_view kExecutableFolder = "Linux";

private:
    Bundle() = default;
    void loadInfo(const std::string& infoPath);

    std::string bundlePath_, resourcePath_, plugInsPath_, executablePath_;
    Dictionary info_;
};

}  // namespace ov::foundation
