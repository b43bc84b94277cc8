/*
 * Builds an application bundle folder: a Contents tree with Info.plist, the payload, the menu UI
 * and, when given, the runner, its requirements list, carried libraries with their licences and
 * copied plug-ins, plus a desktop entry, icon and AppRun launcher at the top. writeBundle checks
 * the destination, fills a hidden temporary folder made beside it, then moves that into place: a
 * plain rename for a new bundle, an atomic exchange when replacing one, or a set-aside of the old
 * one where exchange fails. Each failure is a ToolError, and the temporary folder is removed
 * before it propagates.
 */
#include "tools/ovrelia/BundleWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "foundation/Bundle.h"
#include "foundation/Files.h"
#include "foundation/PropertyList.h"
#include "payload/Payload.h"
#include "tools/ovrelia/Arguments.h"

extern const std::string_view kMainMenuUi;
extern const std::string_view kIconSvg;

namespace ov::tool {

namespace fs = std::filesystem;
using namespace ov::foundation;

namespace {

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Writes through writeFileAtomically; its error text follows "cannot write ", and files get mode
// 0644 unless a caller asks otherwise.
void writeFile(const std::string& path, std::span<const std::uint8_t> bytes, int mode = 0644) {
    std::string error;
    if (!writeFileAtomically(path, bytes, mode, &error)) throw ToolError("cannot write " + error);
}

void makeFolder(const std::string& path) {
    std::string error;
    if (!makeDirectories(path, &error)) throw ToolError("cannot create " + error);
}

// Desktop-entry values are one line; a newline would start a new key.
std::string desktopValue(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

// Version fields are fixed; helpURL is added only when the contents give one.
std::vector<std::uint8_t> infoPlist(const BundleContents& c) {
    Dictionary info{
        {"CFBundleIdentifier", c.identifier},
        {"CFBundleName", c.name},
        {"CFBundleDisplayName", c.name},
        {"CFBundleExecutable", c.executableName},
        {"CFBundlePackageType", "APPL"},
        {"CFBundleInfoDictionaryVersion", "6.0"},
        {"CFBundleShortVersionString", "1.0"},
        {"CFBundleVersion", "1"},
    };
    if (!c.helpUrl.empty()) info.set("helpURL", c.helpUrl);
    std::string error;
    auto bytes = writePropertyList(Value(info), PropertyListFormat::Xml, &error);
    if (!bytes) throw ToolError("cannot write Info.plist: " + error);
    return *bytes;
}

// Overwrites any file already there, then sets mode 0755 so the copy can be run.
void copyProgram(const std::string& from, const std::string& to, const std::string& what) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) throw ToolError("cannot copy " + what + " " + from + ": " + ec.message());
    fs::permissions(to, fs::perms(0755), ec);
    if (ec) throw ToolError("cannot make " + to + " executable: " + ec.message());
}

// Lines of tab-separated fields for AppRun (launcher/main.cpp), which reads
// them without a property-list parser.
std::string requirements(const BundleContents& c) {
    // Dereferences c.libraries without a check; fill only calls this after confirming it is set.
    // field turns tabs and newlines into spaces, so each record stays one line of tab-separated
    // fields: kind, soname, what, install, then space-separated versions.
    const LibraryPlan& plan = *c.libraries;
    auto field = [](std::string_view s) {
        std::string out(s);
        for (char& ch : out) {
            if (ch == '\t' || ch == '\n') ch = ' ';
        }
        return out;
    };
    std::string text = "# What this bundle needs of the system; AppRun checks it before starting the runner.\n";
    text += "name\t" + field(c.name) + "\nexec\t" + field(c.executableName) + "\n";
    if (!plan.interpreter.empty()) text += "interpreter\t" + field(plan.interpreter) + "\n";
    for (const auto& need : plan.platform) {
        std::string versions;
        for (const auto& v : need.versions) versions += (versions.empty() ? "" : " ") + field(v);
        // A need that only plug-ins have is written as "wants", all others as "needs".
        text += std::string(need.plugInsOnly ? "wants" : "needs") + "\t" + field(need.soname) + "\t" +
                field(need.row->what) + "\t" + field(need.row->install) + "\t" + versions + "\n";
    }
    return text;
}

// Copies each carried library under its soname into the libraries folder and writes a property
// list describing them. origins is matched to carried by index; a library past its end gets no
// Package, Version or Licence entries.
void carry(const std::string& contents, const BundleContents& c) {
    std::string folder = joinPath(contents, std::string(kLibrariesFolder));
    std::string licences = joinPath(folder, std::string(kLicencesFolder));
    makeFolder(folder);
    Array list;
    std::error_code ec;
    for (std::size_t i = 0; i < c.libraries->carried.size(); ++i) {
        const auto& library = c.libraries->carried[i];
        std::string target = joinPath(folder, library.soname);
        fs::copy_file(library.source, target, fs::copy_options::overwrite_existing, ec);
        if (ec) throw ToolError("cannot copy " + library.source + " into the bundle: " + ec.message());
        fs::permissions(target, fs::perms(0644), ec);
        Array neededBy;
        for (const auto& by : library.neededBy) neededBy.append(Value(by));
        Dictionary entry{{"Library", library.soname}, {"From", library.source}, {"NeededBy", Value(neededBy)}};
        const auto& origin = i < c.origins.size() ? c.origins[i] : std::nullopt;
        if (origin) {
            entry.set("Package", origin->package);
            if (!origin->version.empty()) entry.set("Version", origin->version);
        }
        if (origin && !origin->copyright.empty()) {
            makeFolder(licences);
            std::string name = origin->package + ".copyright";
            fs::copy_file(origin->copyright, joinPath(licences, name), fs::copy_options::overwrite_existing, ec);
            if (ec) throw ToolError("cannot copy " + origin->copyright + " into the bundle: " + ec.message());
            entry.set("Licence", std::string(kLicencesFolder) + "/" + name);
        }
        list.append(Value(entry));
    }
    std::string error;
    auto bytes = writePropertyList(Value(Dictionary{{"CarriedLibraries", Value(list)}}), PropertyListFormat::Xml, &error);
    if (!bytes) throw ToolError("cannot write " + std::string(kCarriedList) + ": " + error);
    // The list is written last, after every library and licence it names has been copied.
    writeFile(joinPath(folder, std::string(kCarriedList)), *bytes);
}

// Writes a whole bundle into root, which writeBundle gives as its temporary folder, so a failure
// partway leaves nothing at the destination.
void fill(const std::string& root, const BundleContents& c) {
    std::string contents = joinPath(root, "Contents");
    std::string resources = joinPath(contents, "Resources");
    std::string linuxFolder = joinPath(contents, std::string(Bundle::kExecutableFolder));
    makeFolder(resources);
    makeFolder(linuxFolder);
    makeFolder(joinPath(contents, "PlugIns"));

    writeFile(joinPath(contents, std::string(Bundle::kInfoFile)), infoPlist(c));
    writeFile(joinPath(resources, std::string(payload::kPayloadName) + "." + std::string(payload::kPayloadType)),
              c.payload);
    writeFile(joinPath(resources, "MainMenu.ui"), bytesOf(kMainMenuUi));

    // AppDir conventions, so the folder runs and shows up as it is.
    std::string desktop = "[Desktop Entry]\nType=Application\nName=" + desktopValue(c.name) + "\nExec=" +
                          c.executableName + "\nIcon=" + c.executableName +
                          "\nTerminal=false\nCategories=Graphics;\nX-Ovrelia-Identifier=" +
                          desktopValue(c.identifier) + "\n";
    writeFile(joinPath(root, c.executableName + ".desktop"), bytesOf(desktop));
    writeFile(joinPath(root, c.executableName + ".svg"), bytesOf(kIconSvg));
    std::error_code ec;
    // The link target is relative, so .DirIcon still resolves after the folder is renamed into
    // place.
    fs::create_symlink(c.executableName + ".svg", joinPath(root, ".DirIcon"), ec);
    if (ec) throw ToolError("cannot create .DirIcon: " + ec.message());

    // A runner also needs a launcher and a library plan; those are checked after the runner is
    // copied, and the throw still cleans up through writeBundle's catch.
    if (c.runner) {
        copyProgram(*c.runner, joinPath(linuxFolder, c.executableName), "the runner");
        if (!c.launcher) throw ToolError("no launcher to start the runner with (AppRun)");
        copyProgram(*c.launcher, joinPath(root, "AppRun"), "the launcher");
        if (!c.libraries) throw ToolError("no list of what the runner needs for AppRun to check");
        writeFile(joinPath(linuxFolder, std::string(kRequirementsFile)), bytesOf(requirements(c)));
    }
    if (c.libraries) carry(contents, c);
    if (c.plugIns) {
        // Only folders ending in ".plugin" are copied, each file placed under the same relative
        // path within Contents/PlugIns.
        for (const auto& entry : fs::directory_iterator(*c.plugIns, ec)) {
            if (entry.path().extension() != ".plugin") continue;
            fs::path target = fs::path(contents) / "PlugIns" / entry.path().filename();
            for (const auto& file : fs::recursive_directory_iterator(entry.path(), ec)) {
                // The build keeps debug information beside its libraries; bundles go without.
                if (file.path().extension() == ".debug") continue;
                fs::path to = target / fs::relative(file.path(), entry.path());
                fs::create_directories(file.is_directory() ? to : to.parent_path(), ec);
                if (!ec && !file.is_directory()) fs::copy(file.path(), to, ec);
                // One error_code serves every step, so the first failure stops the inner walk and
                // is thrown with the plug-in's path just after.
                if (ec) break;
            }
            if (ec) throw ToolError("cannot copy " + entry.path().string() + ": " + ec.message());
        }
        // Reached when the listing of the plug-ins folder itself failed, since a copy failure has
        // already thrown above.
        if (ec) throw ToolError("cannot read " + *c.plugIns + ": " + ec.message());
    }
}

// A folder counts as a bundle when Contents holds the Info file; nothing else is checked.
bool isBundle(const std::string& path) {
    return fileExists(joinPath(joinPath(path, "Contents"), std::string(Bundle::kInfoFile)));
}

bool isEmptyFolder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec) && fs::is_empty(path, ec);
}

}  // namespace

// Collects every regular ".so" file inside each ".plugin" folder, at any depth, sorted by path so
// the result does not depend on directory order.
std::vector<std::string> plugInLibraries(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().extension() != ".plugin") continue;
        for (const auto& file : fs::recursive_directory_iterator(entry.path(), ec)) {
            if (file.is_regular_file() && file.path().extension() == ".so") out.push_back(file.path().string());
        }
    }
    if (ec) throw ToolError("cannot read " + folder + ": " + ec.message());
    std::sort(out.begin(), out.end());
    return out;
}

// Keeps letters, digits, '.', '_' and '-', turns each run of other characters into a single '-',
// then trims '-' and '.' from both ends. For "My App!" the space and '!' each become '-', giving
// "My-App-", trimmed to "My-App"; a name with nothing left becomes "app".
std::string executableNameFor(const std::string& name) {
    std::string out;
    for (unsigned char ch : name) {
        bool keep = std::isalnum(ch) || ch == '.' || ch == '_' || ch == '-';
        if (keep) out += static_cast<char>(ch);
        else if (!out.empty() && out.back() != '-') out += '-';
    }
    while (!out.empty() && (out.back() == '-' || out.back() == '.')) out.pop_back();
    while (!out.empty() && (out.front() == '.' || out.front() == '-')) out.erase(out.begin());
    return out.empty() ? "app" : out;
}

// The parent folder must already exist. Something at the destination is replaced only when it is a
// bundle; an empty folder is written over by rename, and anything else is refused.
void writeBundle(const std::string& destination, const BundleContents& contents) {
    std::string dest = absolutePath(destination);
    std::string parent = parentPath(dest);
    if (!isDirectory(parent)) throw ToolError("cannot write " + destination + ": folder " + parent + " does not exist");
    bool replacing = false;
    if (fileExists(dest) || fs::is_symlink(dest)) {
        if (isBundle(dest)) replacing = true;
        else if (!isEmptyFolder(dest))
            throw ToolError(destination + " exists and is not a bundle; not replacing it");
    }

    // The temporary folder sits in the same parent, so every later rename stays within one file
    // system; the leading dot hides it meanwhile.
    std::string tmp = joinPath(parent, "." + lastPathComponent(dest) + ".tmp-XXXXXX");
    if (!::mkdtemp(tmp.data())) throw ToolError("cannot write in " + parent + ": " + std::strerror(errno));
    ::chmod(tmp.c_str(), 0755);
    std::error_code ec;
    try {
        fill(tmp, contents);
        if (!replacing) {
            if (::rename(tmp.c_str(), dest.c_str()) != 0)
                throw ToolError("cannot move the bundle into place at " + destination + ": " + std::strerror(errno));
        } else if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dest.c_str(), RENAME_EXCHANGE) == 0) {
            fs::remove_all(tmp, ec);  // now the old bundle
        } else {
            // No atomic exchange on this file system: set the old one aside first.
            std::string old = joinPath(parent, "." + lastPathComponent(dest) + ".old-XXXXXX");
            if (!::mkdtemp(old.data())) throw ToolError("cannot write in " + parent + ": " + std::strerror(errno));
            std::string oldBundle = joinPath(old, "bundle");
            if (::rename(dest.c_str(), oldBundle.c_str()) != 0) {
                fs::remove_all(old, ec);
                throw ToolError("cannot replace " + destination + ": " + std::strerror(errno));
            }
            if (::rename(tmp.c_str(), dest.c_str()) != 0) {
                // errno is saved because the rename that restores the old bundle may overwrite it.
                int saved = errno;
                if (::rename(oldBundle.c_str(), dest.c_str()) != 0)
                    throw ToolError("cannot replace " + destination + ": " + std::strerror(saved) +
                                    "; the old bundle is kept at " + oldBundle);
                fs::remove_all(old, ec);
                throw ToolError("cannot replace " + destination + ": " + std::strerror(saved));
            }
            fs::remove_all(old, ec);
        }
    } catch (...) {
        // Any failure, including one thrown from fill, removes the temporary folder before it is
        // rethrown.
        fs::remove_all(tmp, ec);
        throw;
    }
}

}  // namespace ov::tool
