/*
 * Builds Bundle values from an executable's location or from a bundle folder, and answers path
 * queries against them. forExecutable recognises <bundle>/Contents/Linux/<exe> and defers to
 * atPath; otherwise it treats the executable's folder as a flat bundle. Both fill in the paths
 * first and then call loadInfo, whose dictionary supplies the executable name and the identifier.
 */
#include "foundation/Bundle.h"

#include <unistd.h>

#include "foundation/Files.h"
#include "foundation/PropertyList.h"

namespace ov::foundation {

namespace {

std::string selfExecutable() {
    char buf[4096];
    // readlink does not terminate the string, so the result is built from the returned length; one
    // byte is kept spare, and a failure yields an empty path.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

const Bundle& Bundle::main() {
    // A function-local static, computed on the first call only.
    static const Bundle bundle = forExecutable(selfExecutable());
    return bundle;
}

Bundle Bundle::forExecutable(const std::string& executablePath) {
    std::string exe = absolutePath(executablePath);
    std::string folder = parentPath(exe);
    std::string contents = parentPath(folder);
    // Example: /opt/App/Contents/Linux/app gives the bundle /opt/App; the executable path is then
    // overwritten with the one actually running, whatever CFBundleExecutable says.
    if (lastPathComponent(folder) == kExecutableFolder && lastPathComponent(contents) == "Contents") {
        Bundle b = atPath(parentPath(contents));
        b.executablePath_ = exe;
        return b;
    }
    // Flat case: /tmp/run/app makes /tmp/run both the bundle and the resources folder, with
    // PlugIns and Info.plist inside it.
    Bundle b;
    b.bundlePath_ = folder;
    b.resourcePath_ = folder;
    b.plugInsPath_ = joinPath(folder, "PlugIns");
    b.executablePath_ = exe;
    b.loadInfo(joinPath(folder, std::string(kInfoFile)));
    return b;
}

Bundle Bundle::atPath(const std::string& bundlePath) {
    Bundle b;
    b.bundlePath_ = absolutePath(bundlePath);
    std::string contents = joinPath(b.bundlePath_, "Contents");
    b.resourcePath_ = joinPath(contents, "Resources");
    b.plugInsPath_ = joinPath(contents, "PlugIns");
    b.loadInfo(joinPath(contents, std::string(kInfoFile)));
    // Only a non-empty string value names an executable; otherwise executablePath stays empty.
    if (auto exe = b.info_.find("CFBundleExecutable"); exe && exe->string() && !exe->string()->empty()) {
        b.executablePath_ = joinPath(joinPath(contents, std::string(kExecutableFolder)), *exe->string());
    }
    return b;
}

void Bundle::loadInfo(const std::string& infoPath) {
    auto bytes = readFile(infoPath);
    // A missing or unparsable file, or one whose root is not a dictionary, leaves info_ as it was.
    if (!bytes) return;
    auto parsed = readPropertyList(*bytes);
    if (parsed.value && parsed.value->dictionary()) info_ = *parsed.value->dictionary();
}

std::string Bundle::bundleIdentifier() const {
    auto id = info_.find("CFBundleIdentifier");
    return id && id->string() ? *id->string() : std::string();
}

std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view type) const {
    // Rejecting '/' keeps the lookup to direct children of the resources folder.
    if (name.find('/') != std::string_view::npos || type.find('/') != std::string_view::npos) return std::nullopt;
    std::string file(name);
    if (!type.empty()) file.append(".").append(type);
    std::string path = joinPath(resourcePath_, file);
    // ("MainMenu", "ui") looks for Resources/MainMenu.ui; a folder of that name counts as absent.
    if (!fileExists(path) || isDirectory(path)) return std::nullopt;
    return path;
}

}  // namespace ov::foundation
