// Writes the seed corpora of the fuzz targets: the example compositions (as
// written, in binary form, and scrambled as payloads), the ISF corpus, and
// one frame of each composition request.
//
//   ov_fuzz_seeds OUT_FOLDER SOURCE_FOLDER [ISF_CORPUS_FOLDER]

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "controller/ProtocolKeys.h"
#include "foundation/Files.h"
#include "foundation/PropertyList.h"
#include "fuzz/ValueBytes.h"
#include "payload/Payload.h"

using namespace ov;
using foundation::Dictionary;
using foundation::Value;
namespace fs = std::filesystem;

namespace {

// Collects regular files whose extension, dot included, equals the given one, such as ".qtz". A
// missing folder gives an empty list, and sorting keeps the seed order the same from run to run.
std::vector<fs::path> filesEndingIn(const fs::path& folder, const std::string& extension) {
    std::vector<fs::path> found;
    std::error_code error;
    if (!fs::is_directory(folder, error)) return found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == extension) found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

// Writes one seed with mode 0644. A failure prints its reason and returns false, which the caller
// folds into ok, so the remaining seeds are still written.
bool put(const fs::path& folder, const std::string& name, std::span<const std::uint8_t> bytes) {
    std::string why;
    if (!foundation::writeFileAtomically((folder / name).string(), bytes, 0644, &why)) {
        std::fprintf(stderr, "seeds: %s\n", why.c_str());
        return false;
    }
    return true;
}

// Encodes frames in the order RequestsFuzz reads them: the application dictionary, the window
// dictionary, then one selector byte. Zero is not the 0xA5 that would make RequestsFuzz read an
// arbitrary window value instead.
std::vector<std::uint8_t> framesOf(const std::vector<std::pair<Dictionary, Dictionary>>& frames) {
    std::vector<std::uint8_t> out;
    for (const auto& [application, window] : frames) {
        fuzz::writeDictionary(application, out);
        fuzz::writeDictionary(window, out);
        out.push_back(0);  // the window output is the dictionary
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // With fewer than two arguments it prints usage and exits with 2; the ISF corpus folder is
    // optional.
    if (argc < 3) {
        std::fprintf(stderr, "usage: ov_fuzz_seeds OUT_FOLDER SOURCE_FOLDER [ISF_CORPUS_FOLDER]\n");
        return 2;
    }
    fs::path out = argv[1], source = argv[2];
    // Creates one folder per target before any seed is written; if one cannot be made, the program
    // stops with 1.
    for (const char* target : {"property-list", "payload", "composition", "isf", "requests", "elf"})
        if (!foundation::makeDirectories((out / target).string())) return 1;
    bool ok = true;

    // Takes the example compositions first, then the test fixtures, each list sorted on its own;
    // the two lists are not sorted together.
    std::vector<fs::path> compositions = filesEndingIn(source / "examples", ".qtz");
    for (const auto& path : filesEndingIn(source / "tests/composition/fixtures", ".qtz")) compositions.push_back(path);
    for (const auto& path : compositions) {
        auto bytes = foundation::readFile(path.string());
        // An unreadable file is skipped without touching ok; only failed writes clear it.
        if (!bytes) continue;
        std::string name = path.stem().string();
        // The same bytes go to property-list and composition as .xml, and go scrambled to payload
        // under the bare stem, the form PayloadFuzz stores in .stub.qtz.
        ok &= put(out / "property-list", name + ".xml", *bytes);
        ok &= put(out / "composition", name + ".xml", *bytes);
        ok &= put(out / "payload", name, *payload::scrambled(*bytes));
        // When the file parses, it is also written back in binary form as a .bin seed for both
        // readers. A failed parse or write adds no .bin seed and leaves ok alone.
        auto parsed = foundation::readPropertyList(*bytes);
        if (parsed.value) {
            auto binary = foundation::writePropertyList(*parsed.value, foundation::PropertyListFormat::Binary);
            if (binary) {
                ok &= put(out / "property-list", name + ".bin", *binary);
                ok &= put(out / "composition", name + ".bin", *binary);
            }
        }
    }

    // A program, a library and the loader's cache of this machine.
    for (const char* path : {"/bin/true", "/etc/ld.so.cache"}) {
        // Files absent on this machine are skipped. Each seed is named by its last path component,
        // such as ld.so.cache.
        if (auto bytes = foundation::readFile(path)) ok &= put(out / "elf", fs::path(path).filename().string(), *bytes);
    }
    for (const char* soname : {"libz.so.1", "libdl.so.2"}) {
        // Tries the folders in order and keeps the first copy found, so each library gives at most
        // one seed.
        for (const char* folder : {"/lib/x86_64-linux-gnu/", "/usr/lib/x86_64-linux-gnu/", "/lib64/"}) {
            if (auto bytes = foundation::readFile(std::string(folder) + soname)) {
                ok &= put(out / "elf", soname, *bytes);
                break;
            }
        }
    }

    // Takes fragment shaders from the fixtures, then from the optional third argument.
    std::vector<fs::path> shaders = filesEndingIn(source / "tests/composition/fixtures", ".fs");
    if (argc > 3)
        for (const auto& path : filesEndingIn(argv[3], ".fs")) shaders.push_back(path);
    for (const auto& path : shaders) {
        auto bytes = foundation::readFile(path.string());
        if (!bytes) continue;
        fs::path vertex = path;
        vertex.replace_extension(".vs");
        // When a sibling .vs file exists, the seed is the fragment source, a NUL byte, then the
        // vertex source; otherwise it is the fragment source alone.
        if (auto v = foundation::readFile(vertex.string())) {
            bytes->push_back(0);
            bytes->insert(bytes->end(), v->begin(), v->end());
        }
        ok &= put(out / "isf", path.filename().string(), *bytes);
    }

    using namespace ProtocolKey;
    Dictionary frame{{"x", 100}, {"y", 80}, {"w", 400}, {"h", 300}, {"animate", true}};
    // Each request is a seed name and its frames, each frame an (application, window) pair of
    // dictionaries. For example, level is two frames whose window dictionaries set WindowLevel to
    // 4 and then to 1.
    const std::vector<std::pair<std::string, std::vector<std::pair<Dictionary, Dictionary>>>> requests = {
        {"level", {{{}, {{std::string(WindowLevel), 4}}}, {{}, {{std::string(WindowLevel), 1}}}}},
        {"full-screen", {{{}, {{std::string(WindowLevel), 4}, {std::string(WindowFullscreen), true}}},
                         {{}, {{std::string(WindowFullscreen), false}}}}},
        {"frame", {{{}, {{std::string(WindowFrame), frame}}}, {{}, {{std::string(WindowFrame), frame}}}}},
        {"panel", {{{}, {{std::string(ParametersWindowVisible), true}, {std::string(ParametersWindowTitle), "P"}}},
                   {{}, {{std::string(ParametersWindowVisible), false}}}}},
        {"appearance", {{{}, {{std::string(WindowTitle), "T"}, {std::string(WindowHasShadow), false},
                              {std::string(WindowOpaque), false},
                              {std::string(WindowBackgroundColor), foundation::Color{1, 0, 0, 0.5}},
                              {std::string(WindowIgnoresMouseEvents), true}}}}},
        {"preferences", {{{{std::string(ApplicationPreferences), Dictionary{{"volume", 0.5}, {"name", "x"}}}}, {}},
                         {{{std::string(ApplicationPreferences), Dictionary{{"volume", 0.25}}}}, {}}}},
        {"cursor-and-quit", {{{{std::string(HideMouse), true}}, {}},
                             {{{std::string(HideMouse), false}, {std::string(ApplicationShouldTerminate), true}}, {}}}},
    };
    // The exit status is 1 if any seed write failed, otherwise 0.
    for (const auto& [name, frames] : requests) ok &= put(out / "requests", name, framesOf(frames));
    return ok ? 0 : 1;
}
