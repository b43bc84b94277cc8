/*
 * Wraps a single ISF shader file as a composition that needs no other file. isfCompositionFromFile
 * reads the fragment shader, an optional companion vertex shader and every imported image, then
 * parses the header with IsfDocument. It emits an XML property list whose root patch holds one ISF
 * node carrying all of these in its settings, plus one published input per shader input.
 * loadIsfFile passes those bytes to Composition::load with the shader's folder, and isIsfFile
 * decides whether a path takes this route.
 */
#include "composition/IsfComposition.h"

#include <algorithm>
#include <cctype>

#include "composition/IsfDocument.h"
#include "composition/Registry.h"
#include "foundation/Files.h"
#include "foundation/PropertyList.h"

namespace ov::composition {

namespace {

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;

// The node's id; each published input names its port as "shader.<input name>".
constexpr std::string_view kNodeId = "shader";

// Attributes as a property list can hold them: colours become arrays.
Value storable(const Value& v) {
    // A colour becomes the array [red, green, blue, alpha]; every other value passes unchanged.
    if (auto c = v.color()) return Array{c->red, c->green, c->blue, c->alpha};
    return v;
}

Dictionary publishedInput(const IsfInput& in) {
    PortDeclaration d = in.portDeclaration();
    Dictionary entry{{"key", in.name}, {"port", std::string(kNodeId) + "." + in.name}};
    for (const auto& [key, value] : d.attributes()) entry.set(key, storable(value));
    // A point's range is a pair of numbers, which a port declaration cannot hold.
    if (in.type == IsfInputType::Point2D) {
        if (!in.minimum.isNull()) entry.set(QCPortAttributeMinimumValueKey, in.minimum);
        if (!in.maximum.isNull()) entry.set(QCPortAttributeMaximumValueKey, in.maximum);
    }
    return entry;
}

}  // namespace

bool isIsfFile(const std::string& path) {
    std::string name = foundation::lastPathComponent(path);
    // A name longer than 3 characters that ends in ".fs" in any case, such as "Wave.FS", counts
    // without the file being read; a name that is exactly ".fs" goes on to the content check.
    if (name.size() > 3) {
        std::string ext = name.substr(name.size() - 3);
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".fs") return true;
    }
    auto bytes = foundation::readFile(path);
    if (!bytes) return false;
    std::size_t i = 0;
    if (bytes->size() >= 3 && (*bytes)[0] == 0xEF && (*bytes)[1] == 0xBB && (*bytes)[2] == 0xBF) i = 3;
    while (i < bytes->size() && std::isspace((*bytes)[i])) ++i;
    return i + 1 < bytes->size() && (*bytes)[i] == '/' && (*bytes)[i + 1] == '*';
}

std::optional<std::vector<std::uint8_t>> isfCompositionFromFile(const std::string& path, std::string* error) {
    auto fail = [&](std::string why) -> std::optional<std::vector<std::uint8_t>> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    std::string why;
    auto fragment = foundation::readFile(path, &why);
    if (!fragment) return fail("cannot read " + why);
    std::string vertex;
    // The vertex shader is read only when its .vs file exists; otherwise vertex stays empty and is
    // left out of the settings.
    if (std::string vs = isfVertexShaderPath(path); foundation::fileExists(vs)) {
        auto bytes = foundation::readFile(vs, &why);
        if (!bytes) return fail("cannot read " + why);
        vertex.assign(bytes->begin(), bytes->end());
    }
    std::string fileName = foundation::lastPathComponent(path);
    std::string source(fragment->begin(), fragment->end());
    auto document = IsfDocument::parse(source, vertex, fileName, &why);
    if (!document) return fail(why);

    // The shader's absolute folder is both where imports are resolved from and the one resource
    // folder they may lead into.
    std::string folder = foundation::parentPath(foundation::absolutePath(path));
    PatchContext context{.resourceFolders = {folder}};
    Dictionary imported;
    for (const auto& import : document->imported()) {
        auto file = resolveIsfImport(import, folder, context, &why);
        if (!file) return fail(fileName + ": " + why);
        auto bytes = foundation::readFile(*file, &why);
        if (!bytes) return fail(fileName + ": imported image \"" + import.name + "\": cannot read " + why);
        // Imported files are embedded as raw bytes under their import name, without being decoded.
        imported.set(import.name, foundation::Data(std::move(*bytes)));
    }

    Dictionary settings{{"source", source}, {"name", fileName}};
    if (!vertex.empty()) settings.set("vertexSource", vertex);
    if (!imported.empty()) settings.set("imported", imported);
    Dictionary node{{"id", std::string(kNodeId)}, {"class", "ISF"}, {"settings", settings}};
    Array published;
    for (const auto& in : document->inputs()) published.append(publishedInput(in));
    Dictionary rootPatch{{"nodes", Array{node}}, {"publishedInputs", published}};
    Dictionary root{{std::string(kRootPatchKey), rootPatch}};
    auto bytes = foundation::writePropertyList(root, foundation::PropertyListFormat::Xml, &why);
    if (!bytes) return fail(fileName + ": cannot write its composition: " + why);
    return bytes;
}

Composition::LoadReport loadIsfFile(const std::string& path) {
    std::string error;
    auto bytes = isfCompositionFromFile(path, &error);
    // A failure yields a report with no composition and the error as its only message.
    if (!bytes) return {nullptr, {error}};
    return Composition::load(*bytes, {foundation::parentPath(foundation::absolutePath(path))});
}

}  // namespace ov::composition
