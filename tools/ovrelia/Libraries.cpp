#include "tools/ovrelia/Libraries.h"

#include <dirent.h>
#include <fnmatch.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "foundation/Files.h"
#include "tools/ovrelia/Arguments.h"

namespace ov::tool {

using namespace ov::foundation;

namespace {

constexpr std::string_view kGtkInstall =
    "install GTK 3 (Debian and Ubuntu: libgtk-3-0, or libgtk-3-0t64; Fedora: gtk3; Arch: gtk3)";
constexpr std::string_view kNewerSystem =
    "run it on a newer system, or pack it on the oldest system it must run on";
constexpr std::string_view kGlInstall =
    "install an OpenGL driver (Debian and Ubuntu: libegl1 libgl1 libgl1-mesa-dri; Fedora: mesa-libEGL "
    "mesa-libGL)";

// The platform: what every target has, and so never carried. Everything
// else a bundle's binaries need is carried, with what it needs in turn.
constexpr PlatformRow kPlatform[] = {
    // The C library family: the loader of the target must be the library's
    // own, and a carried libc would not match it.
    {"ld-linux*.so.*", "the GNU C library's loader", kNewerSystem, "belongs to the target's C library"},
    {"libc.so.6", "the GNU C library", kNewerSystem, "the loader and libc must come from one build"},
    {"libm.so.6", "the GNU C library (libm)", kNewerSystem, "part of the C library"},
    {"libmvec.so.1", "the GNU C library (libmvec)", kNewerSystem, "part of the C library"},
    {"libdl.so.2", "the GNU C library (libdl)", kNewerSystem, "part of the C library"},
    {"libpthread.so.0", "the GNU C library (libpthread)", kNewerSystem, "part of the C library"},
    {"librt.so.1", "the GNU C library (librt)", kNewerSystem, "part of the C library"},
    {"libresolv.so.2", "the GNU C library (libresolv)", kNewerSystem, "part of the C library"},
    {"libutil.so.1", "the GNU C library (libutil)", kNewerSystem, "part of the C library"},
    // The compiler's runtime: on every system that has GTK, and one copy per
    // process (exceptions and RTTI cross library boundaries).
    {"libstdc++.so.6", "the C++ runtime (libstdc++)", kNewerSystem, "one per process, every desktop has it"},
    {"libgcc_s.so.1", "the compiler runtime (libgcc_s)", kNewerSystem, "one per process, every desktop has it"},
    // The GL driver stack: the dispatch libraries must match the system's
    // drivers, and carrying them breaks other vendors' drivers.
    {"libGL.so.1", "OpenGL (libGL)", kGlInstall, "dispatches to the system's driver"},
    {"libEGL.so.1", "EGL", kGlInstall, "dispatches to the system's driver"},
    {"libGLX.so.0", "OpenGL (GLX)", kGlInstall, "dispatches to the system's driver"},
    {"libGLdispatch.so.0", "OpenGL (libglvnd)", kGlInstall, "dispatches to the system's driver"},
    {"libOpenGL.so.0", "OpenGL (libOpenGL)", kGlInstall, "dispatches to the system's driver"},
    {"libGLESv2.so.2", "OpenGL ES", kGlInstall, "dispatches to the system's driver"},
    {"libGLESv1_CM.so.1", "OpenGL ES 1", kGlInstall, "dispatches to the system's driver"},
    {"libglapi.so.0", "Mesa (libglapi)", kGlInstall, "Mesa's own, matched to its drivers"},
    {"libgbm.so.1", "Mesa (libgbm)", kGlInstall, "matched to the kernel's and Mesa's drivers"},
    {"libdrm*.so.*", "the kernel's graphics interface (libdrm)", kGlInstall, "matched to the kernel's drivers"},
    {"*_dri.so", "a Mesa driver", kGlInstall, "the system's own drivers"},
    // libepoxy is GTK 3's own GL dispatch: wherever GTK 3 is, it is, and the
    // process loads one copy for GTK and the runner; an older carried one
    // would break a newer GTK. It opens EGL itself, and aborts without it.
    {"libepoxy.so.0", "libepoxy (with GTK 3)", kGtkInstall, "GTK 3 needs it; one copy serves both", "libEGL.so.1"},
    // The X11 and xcb client libraries GTK 3 itself loads, by name: others
    // (XScreenSaver, XTest, most xcb extensions) a target may well lack, so
    // they are carried.
    {"libX11.so.6", "X11 (libX11)", kGtkInstall, "GTK 3 needs it"},
    {"libX11-xcb.so.1", "X11 (libX11-xcb)", kGtkInstall, "GTK 3 needs it"},
    {"libxcb.so.1", "X11 (xcb)", kGtkInstall, "GTK 3 and Cairo need it"},
    {"libxcb-render.so.0", "X11 (xcb-render)", kGtkInstall, "Cairo needs it"},
    {"libxcb-shm.so.0", "X11 (xcb-shm)", kGtkInstall, "Cairo needs it"},
    {"libXau.so.6", "X11 (libXau)", kGtkInstall, "libxcb needs it"},
    {"libXdmcp.so.6", "X11 (libXdmcp)", kGtkInstall, "libxcb needs it"},
    {"libXext.so.6", "X11 (libXext)", kGtkInstall, "GTK 3 needs it"},
    {"libXrender.so.1", "X11 (libXrender)", kGtkInstall, "GTK 3 and Cairo need it"},
    {"libXi.so.6", "X11 (libXi)", kGtkInstall, "GTK 3 needs it"},
    {"libXrandr.so.2", "X11 (libXrandr)", kGtkInstall, "GTK 3 needs it"},
    {"libXfixes.so.3", "X11 (libXfixes)", kGtkInstall, "GTK 3 needs it"},
    {"libXcursor.so.1", "X11 (libXcursor)", kGtkInstall, "GTK 3 needs it"},
    {"libXdamage.so.1", "X11 (libXdamage)", kGtkInstall, "GTK 3 needs it"},
    {"libXcomposite.so.1", "X11 (libXcomposite)", kGtkInstall, "GTK 3 needs it"},
    {"libXinerama.so.1", "X11 (libXinerama)", kGtkInstall, "GTK 3 needs it"},
    {"libxkbcommon.so.0", "xkbcommon (with GTK 3)", kGtkInstall, "GTK 3 needs it"},
    // The Wayland client libraries: GTK 3 loads them, and they speak to the
    // system's compositor.
    {"libwayland-client.so.0", "Wayland (client)", kGtkInstall, "GTK 3 needs it"},
    {"libwayland-cursor.so.0", "Wayland (cursor)", kGtkInstall, "GTK 3 needs it"},
    {"libwayland-egl.so.1", "Wayland (EGL)", kGlInstall, "belongs with the system's EGL"},
    // Fonts: correct only with the system's configuration and fonts.
    {"libfontconfig.so.1", "fontconfig", kGtkInstall, "reads the system's font configuration"},
    {"libfreetype.so.6", "FreeType", kGtkInstall, "Cairo, Pango and fontconfig share one"},
    {"libharfbuzz.so.0", "HarfBuzz", kGtkInstall, "Pango shares one with the system"},
    // GTK 3 with GLib, Pango, Cairo, GdkPixbuf and ATK: on every desktop, and
    // correct only with the system's themes, modules and loaders.
    {"libgtk-3.so.0", "GTK 3", kGtkInstall, "uses the system's themes, input methods and modules"},
    {"libgdk-3.so.0", "GTK 3 (GDK)", kGtkInstall, "part of GTK 3"},
    {"libgailutil-3.so.0", "GTK 3 (GAIL)", kGtkInstall, "part of GTK 3"},
    {"libglib-2.0.so.0", "GLib", kGtkInstall, "one copy per process serves GTK and us"},
    {"libgobject-2.0.so.0", "GLib (GObject)", kGtkInstall, "one type system per process"},
    {"libgio-2.0.so.0", "GLib (GIO)", kGtkInstall, "uses the system's GIO modules"},
    {"libgmodule-2.0.so.0", "GLib (GModule)", kGtkInstall, "part of GLib"},
    {"libgthread-2.0.so.0", "GLib (GThread)", kGtkInstall, "part of GLib"},
    {"libpango-1.0.so.0", "Pango", kGtkInstall, "GTK 3 lays out text with the system's"},
    {"libpangocairo-1.0.so.0", "Pango (Cairo)", kGtkInstall, "part of Pango"},
    {"libpangoft2-1.0.so.0", "Pango (FreeType)", kGtkInstall, "part of Pango"},
    {"libcairo.so.2", "Cairo", kGtkInstall, "GTK 3 draws with the system's"},
    {"libcairo-gobject.so.2", "Cairo (GObject)", kGtkInstall, "part of Cairo"},
    {"libgdk_pixbuf-2.0.so.0", "GdkPixbuf", kGtkInstall, "uses the system's image loaders"},
    {"libatk-1.0.so.0", "ATK", kGtkInstall, "the system's accessibility"},
    {"libatk-bridge-2.0.so.0", "ATK (bridge)", kGtkInstall, "the system's accessibility"},
    // GTK 3 brings LittleCMS with its colour management (colord); a carried
    // copy would also serve GTK, one per process, older than the system's.
    {"liblcms2.so.2", "LittleCMS (with GTK 3)", kGtkInstall, "GTK 3 brings it; one copy serves both"},
};

}  // namespace

std::span<const PlatformRow> platformTable() { return kPlatform; }

const PlatformRow* platformRow(std::string_view soname) {
    std::string name(soname);
    for (const auto& row : kPlatform) {
        if (::fnmatch(std::string(row.pattern).c_str(), name.c_str(), 0) == 0) return &row;
    }
    return nullptr;
}

LibraryPlan planLibraries(const std::string& executable, const std::vector<std::string>& plugIns,
                          const LibrarySearch& search) {
    LibraryPlan out;
    std::map<std::string, std::size_t> carriedIndex;
    struct Asked {
        std::set<std::string> versions;
        bool byRunner = false;  // the runner or what it carries, not only plug-ins
    };
    std::map<std::string, Asked> platformAsked;
    bool inPlugIn = false;

    auto read = [](const std::string& path) {
        std::string error;
        auto object = readElf(path, &error);
        if (!object) throw ToolError("cannot read " + error);
        return *object;
    };

    // `chain`: the DT_RPATH folders of what loaded this object (the
    // executable's among them), which the loader also searches for its needs
    // unless it has a DT_RUNPATH; its own DT_RPATH joins the chain for what
    // it loads in turn, which it returns.
    auto visit = [&](auto& self, const std::string& path, const std::string& name, const ElfObject& object,
                     const std::vector<std::string>& chain) -> std::vector<std::string> {
        std::string origin = parentPath(realPath(path).empty() ? absolutePath(path) : realPath(path));
        std::vector<std::string> runpath = expandOrigin(object.runpath, origin);
        std::vector<std::string> childChain;
        if (runpath.empty()) childChain = expandOrigin(object.rpath, origin);
        childChain.insert(childChain.end(), chain.begin(), chain.end());
        for (const auto& need : object.versionNeeds) {
            if (platformRow(need.file)) platformAsked[need.file].versions.insert(need.versions.begin(), need.versions.end());
        }
        for (const auto& soname : object.needed) {
            if (platformRow(soname)) {
                platformAsked[soname].byRunner |= !inPlugIn;
                continue;
            }
            // A DT_RUNPATH turns the runner's run path off for this object's
            // needs: in the bundle they are looked for where it says.
            if (!runpath.empty())
                out.notes.push_back(name + " has a run path of its own (DT_RUNPATH), which the loader searches instead "
                                           "of the bundle's: there it finds " + soname + " only if something loaded it "
                                           "first; relink it with -Wl,--disable-new-dtags");
            if (auto it = carriedIndex.find(soname); it != carriedIndex.end()) {
                auto& by = out.carried[it->second].neededBy;
                if (std::find(by.begin(), by.end(), name) == by.end()) by.push_back(name);
                continue;
            }
            auto found = search.find(soname, childChain, runpath);
            if (!found) throw ToolError("cannot find " + soname + ", which " + name + " needs (" + path + ")");
            carriedIndex[soname] = out.carried.size();
            out.carried.push_back({soname, *found, {name}});
            self(self, *found, soname, read(*found), childChain);
        }
        return childChain;
    };

    ElfObject runner = read(executable);
    out.interpreter = runner.interpreter;
    // Plug-ins are loaded by the executable, whose DT_RPATH then applies to them.
    std::vector<std::string> chain = visit(visit, executable, lastPathComponent(executable), runner, {});
    // A library carried for the runner and a plug-in alike was walked for the runner first.
    inPlugIn = true;
    for (const auto& plugIn : plugIns) visit(visit, plugIn, lastPathComponent(plugIn), read(plugIn), chain);

    for (const auto& [soname, asked] : std::map(platformAsked)) {
        if (auto opens = platformRow(soname)->opens; !opens.empty())
            platformAsked[std::string(opens)].byRunner |= asked.byRunner;
    }
    for (const auto& row : kPlatform) {
        for (const auto& [soname, asked] : platformAsked) {
            if (platformRow(soname) == &row)
                out.platform.push_back({soname, &row, {asked.versions.begin(), asked.versions.end()}, !asked.byRunner});
        }
    }
    return out;
}

namespace {

std::vector<std::string> aliases(const std::string& path) {
    // With a merged /usr, /lib/x/libfoo and /usr/lib/x/libfoo are one file,
    // and dpkg knows it by either name; the soname is usually a link too.
    std::vector<std::string> out;
    for (const std::string& p : {path, realPath(path)}) {
        if (p.empty()) continue;
        out.push_back(p);
        if (p.rfind("/usr/", 0) == 0) out.push_back(p.substr(4));
        else out.push_back("/usr" + p);
    }
    return out;
}

}  // namespace

LibrarySearch systemLibrarySearch(const std::string& executable) {
    auto kind = readElfKind(executable);
    if (!kind) throw ToolError("cannot read " + executable + ": not an ELF file");
    const char* libraryPath = std::getenv("LD_LIBRARY_PATH");
    return LibrarySearch(kind->is64, kind->machine, libraryPath ? libraryPath : "");
}

std::vector<std::optional<PackageOrigin>> debianPackagesOf(const std::vector<std::string>& paths,
                                                           const std::string& adminFolder) {
    std::vector<std::optional<PackageOrigin>> out(paths.size());
    std::map<std::string, std::size_t> wanted;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        for (const auto& alias : aliases(paths[i])) wanted.emplace(alias, i);
    }
    std::string info = joinPath(adminFolder, "info");
    DIR* folder = ::opendir(info.c_str());
    if (!folder) return out;
    std::size_t left = paths.size();
    while (dirent* entry = ::readdir(folder)) {
        std::string file = entry->d_name;
        if (file.size() < 6 || file.compare(file.size() - 5, 5, ".list") != 0) continue;
        std::ifstream list(joinPath(info, file));
        std::string line;
        while (left > 0 && std::getline(list, line)) {
            auto it = wanted.find(line);
            if (it == wanted.end() || out[it->second]) continue;
            std::string package = file.substr(0, file.size() - 5);
            out[it->second] = PackageOrigin{package.substr(0, package.find(':')), "", ""};
            --left;
        }
        if (left == 0) break;
    }
    ::closedir(folder);

    // Versions from the status file: stanzas of "Key: value" lines.
    std::map<std::string, std::string> versions;
    std::ifstream status(joinPath(adminFolder, "status"));
    std::string line, package;
    while (std::getline(status, line)) {
        if (line.rfind("Package: ", 0) == 0) package = line.substr(9);
        else if (line.rfind("Version: ", 0) == 0 && !package.empty()) versions.emplace(package, line.substr(9));
        else if (line.empty()) package.clear();
    }
    for (auto& origin : out) {
        if (!origin) continue;
        if (auto v = versions.find(origin->package); v != versions.end()) origin->version = v->second;
        std::string copyright = "/usr/share/doc/" + origin->package + "/copyright";
        if (fileExists(copyright)) origin->copyright = copyright;
    }
    return out;
}

}  // namespace ov::tool
