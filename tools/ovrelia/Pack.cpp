/*
 * Turns a composition file into an application bundle for the pack command, and supplies the
 * option-table flags and checks that play also uses. Every flag is checked into a Dictionary
 * before any file is read. packedComposition then merges those options into the composition's root
 * dictionary, writes it back in its own format and scrambles it as the payload. When a runner sits
 * beside the tool, pack also plans the libraries it and its plug-ins need and looks up their
 * Debian packages. writeBundle writes it all, and printCarried reports what was carried and which
 * licences are missing.
 */
#include <cctype>
#include <cmath>
#include <vector>

#include "composition/IsfComposition.h"
#include "foundation/Bundle.h"
#include "foundation/Files.h"
#include "foundation/PropertyList.h"
#include "payload/Options.h"
#include "payload/Payload.h"
#include "tools/ovrelia/Arguments.h"
#include "tools/ovrelia/BundleWriter.h"
#include "tools/ovrelia/Commands.h"
#include "tools/ovrelia/Packing.h"

namespace ov::tool {

using namespace ov::foundation;
using payload::kOptionTable;
using payload::OptionKind;
using payload::OptionRow;

namespace {

// Both names come from the table row, so a row with flag "x" answers to --x and, for a Boolean, to
// --no-x; optionsFromFlags matches against these same strings.
std::string flagName(const OptionRow& row) { return "--" + std::string(row.flag); }
std::string negatedFlagName(const OptionRow& row) { return "--no-" + std::string(row.flag); }

// The pack-only flags, each taking a value, then every option flag; the second field of FlagSpec
// says whether a value follows.
std::vector<FlagSpec> packFlags() {
    std::vector<FlagSpec> specs{{"-o", true}, {"--output", true}, {"--identifier", true}, {"--help-url", true}};
    auto options = optionFlags();
    specs.insert(specs.end(), options.begin(), options.end());
    return specs;
}

void printHelp(std::ostream& out) {
    out << "usage: ovrelia pack COMPOSITION -o BUNDLE [options]\n\n"
           "Packs a composition file (XML or binary property list with a dictionary at its root)\n"
           "into an application bundle. The options become keys of the composition's root\n"
           "dictionary and override keys already there. An ISF shader (.fs) packs as a\n"
           "composition that draws it, its inputs published.\n\n"
           "The bundle carries the libraries the runner and its plug-ins need that a\n"
           "desktop system may lack, with their licence texts; the platform (C library,\n"
           "C++ runtime, GTK 3, X11, Wayland, OpenGL) comes from the system it runs on,\n"
           "which must be at least as new as this one. AppRun checks for it first.\n\n"
           "  -o, --output BUNDLE      the bundle folder to write (an existing bundle is replaced)\n"
           "  --identifier ID          bundle identifier (default: net.tarvex.ovrelia.<executable>)\n"
           "  --help-url URL           address opened by the Help menu\n";
    // The option lines walk the same table as optionFlags, so help lists each option flag pack
    // accepts.
    printOptionHelp(out);
}

// Checks `text` against the row's kind and makes the value stored under the row's key; `flag` is
// the name as typed, which errors quote and which lets a Boolean tell --x from --no-x.
Value optionValue(const OptionRow& row, const std::string& flag, const std::string& text) {
    auto bad = [&](std::string_view expected) {
        return UsageError("bad value '" + text + "' for " + flag + ": expected " + std::string(expected));
    };
    switch (row.kind) {
    // A Boolean takes no text: true for the plain name, false for the --no- form.
    case OptionKind::Boolean: return Value(flag == flagName(row));
    case OptionKind::String:
        if (text.empty()) throw bad("a non-empty string");
        return Value(text);
    case OptionKind::Integer: {
        auto n = parseInteger(text);
        // Negative counts are refused, so 0 is the smallest accepted.
        if (!n || *n < 0) throw bad("an integer of at least 0");
        return Value(static_cast<std::int64_t>(*n));
    }
    case OptionKind::Float: {
        auto x = parseReal(text);
        // Sizes must be above 0 and at most 1e6; the upper bound also turns away positive
        // infinity.
        if (!x || *x <= 0 || *x > 1e6) throw bad("a positive number of points");
        return Value(*x);
    }
    case OptionKind::Double: {
        std::optional<double> x;
        // Every Double option but AspectRatio is a duration in seconds, finite and not negative.
        if (row.option != payload::Option::AspectRatio) {
            x = parseReal(text);
            if (!x || !std::isfinite(*x) || *x < 0) throw bad("a number of seconds of at least 0");
            return Value(*x);
        }
        // W:H becomes W divided by H, so 16:9 gives about 1.778; a zero, negative or unreadable
        // side leaves x empty, which fails the check below.
        if (auto colon = text.find(':'); colon != std::string::npos) {
            auto w = parseReal(text.substr(0, colon)), h = parseReal(text.substr(colon + 1));
            if (w && h && *w > 0 && *h > 0) x = *w / *h;
        } else {
            // A plain ratio may be 0, unlike either side of W:H.
            x = parseReal(text);
        }
        if (!x || *x < 0) throw bad("a ratio of at least 0, or W:H");
        return Value(*x);
    }
    }
    // Reached only for a kind the switch has no case for.
    throw bad("?");
}

// Letters, digits and '-' in dot-separated parts: the identifier names the
// user's preference file.
bool isReverseDomainName(const std::string& id) {
    // Empty labels are ruled out by refusing a leading or trailing dot and any "..", so "org..app"
    // fails; 255 characters is the cap.
    if (id.empty() || id.size() > 255 || id.front() == '.' || id.back() == '.' || id.find("..") != std::string::npos)
        return false;
    for (unsigned char c : id) {
        if (!std::isalnum(c) && c != '-' && c != '.') return false;
    }
    return true;
}

// The last path component without its final extension; a name that starts with its only dot stays
// whole, so "dir/.hidden" gives ".hidden" and "dir/show.tar.plist" gives "show.tar".
std::string fileStem(const std::string& path) {
    std::string name = lastPathComponent(path);
    auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Needs contents.libraries set and contents.origins holding one entry per carried library, in the
// same order, as pack fills them.
void printCarried(std::ostream& out, const BundleContents& contents) {
    const auto& carried = contents.libraries->carried;
    if (carried.empty()) {
        out << "carries no libraries: the system has all the runner needs\n";
        return;
    }
    out << "carries " << carried.size() << (carried.size() == 1 ? " library" : " libraries") << ":";
    for (const auto& library : carried) out << " " << library.soname;
    out << "\n";
    // Notes print only when something is carried, since the empty case returns above.
    for (const auto& note : contents.libraries->notes) out << "note: " << note << "\n";
    for (std::size_t i = 0; i < carried.size(); ++i) {
        const auto& origin = contents.origins[i];
        if (!origin || origin->copyright.empty())
            out << "note: no licence found for " << carried[i].soname << " (" << carried[i].source << ", "
                << (origin ? "package " + origin->package + " has no copyright file" : "from no Debian package")
                << "): add what its licence asks for to the bundle yourself\n";
    }
}

}  // namespace

// Each row yields one flag, plus a --no- twin for a Boolean; only non-Boolean flags take a value.
std::vector<FlagSpec> optionFlags() {
    std::vector<FlagSpec> specs;
    for (const auto& row : kOptionTable) {
        bool isBoolean = row.kind == OptionKind::Boolean;
        specs.push_back({flagName(row), !isBoolean});
        if (isBoolean) specs.push_back({negatedFlagName(row), false});
    }
    return specs;
}

void printOptionHelp(std::ostream& out) {
    for (const auto& row : kOptionTable) {
        std::string flag = flagName(row);
        switch (row.kind) {
        case OptionKind::Boolean: flag += ", --no-" + std::string(row.flag); break;
        case OptionKind::String: flag += " S"; break;
        case OptionKind::Integer: flag += " N"; break;
        case OptionKind::Float:
        case OptionKind::Double: flag += " X"; break;
        }
        // Pads the flag column to 25 characters, or to a single space when the flag is longer, so
        // the summaries line up.
        out << "  " << flag << std::string(flag.size() < 25 ? 25 - flag.size() : 1, ' ') << row.summary << "\n";
    }
    out << "\n--aspect-ratio also takes W:H. Sizes must be positive; --screen and --parameters at least 0.\n";
}

// Flags are visited in command-line order and each match sets the row's key again, so the last of
// --x and --no-x wins; flags of no row, such as -o, match nothing here.
Dictionary optionsFromFlags(const Arguments& a) {
    Dictionary options;
    for (const auto& flag : a.flags) {
        for (const auto& row : kOptionTable) {
            if (flag.name == flagName(row) || flag.name == negatedFlagName(row))
                options.set(row.key, optionValue(row, flag.name, flag.value));
        }
    }
    return options;
}

PackedComposition packedComposition(const std::string& source, const Dictionary& options) {
    std::string error;
    // An ISF shader packs as a composition of its own.
    bool isf = composition::isIsfFile(source);
    // The two readers word errors differently: only readFile's gets "cannot read " in front.
    auto bytes = isf ? composition::isfCompositionFromFile(source, &error) : readFile(source, &error);
    if (!bytes) throw ToolError(isf ? error : "cannot read " + error);
    auto parsed = readPropertyList(*bytes);
    if (!parsed.value) throw ToolError(source + " is not a property list (" + parsed.error + ")");
    // The options are set as keys of the root, so the root must be a dictionary.
    if (!parsed.value->dictionary())
        throw ToolError(source + ": the root is " + std::string(kindName(parsed.value->kind())) +
                        ", not a dictionary");

    PackedComposition packed;
    packed.root = *parsed.value->dictionary();
    // Options overwrite keys the file already has, as the help says.
    for (const auto& [key, value] : options) packed.root.set(key, value);
    // Written back in the format it was read in, XML or binary.
    auto plain = writePropertyList(Value(packed.root), parsed.format, &error);
    if (!plain) throw ToolError("cannot write the composition: " + error);
    // scrambled gives none when the plain bytes are too large for a payload.
    auto payloadBytes = payload::scrambled(*plain);
    if (!payloadBytes) throw ToolError(source + " is too large for a payload (4 GiB at most)");
    packed.payload = std::move(*payloadBytes);
    // The name is read from the merged root, so a name given by flag outranks the file's own; an
    // empty name falls back to the file stem.
    packed.name = payload::Options(packed.root).string(payload::Option::Name);
    if (packed.name.empty()) packed.name = fileStem(source);
    return packed;
}

// Arguments, options and the identifier are checked before the composition is read, and the bundle
// is written only after the payload and the library plan succeed.
int pack(std::span<const std::string> args, std::ostream& out) {
    Arguments a = parseArguments(args, packFlags());
    if (a.help) {
        printHelp(out);
        return 0;
    }
    if (a.positional.size() != 1) throw UsageError("expected one composition file");
    auto destination = a.last({"-o", "--output"});
    if (!destination || destination->empty()) throw UsageError("missing -o BUNDLE");

    // Check every flag before touching the file system.
    Dictionary options = optionsFromFlags(a);
    auto identifier = a.last({"--identifier"});
    if (identifier && !isReverseDomainName(*identifier))
        throw UsageError("bad value '" + *identifier + "' for --identifier: expected a reverse domain name such as org.example.app");
    std::string helpUrl = a.last({"--help-url"}).value_or("");

    const std::string& source = a.positional[0];
    PackedComposition packed = packedComposition(source, options);
    BundleContents contents;
    contents.name = packed.name;
    contents.executableName = executableNameFor(contents.name);
    // Without --identifier it is built from the executable name, which comes from the
    // composition's name.
    contents.identifier = identifier.value_or("net.tarvex.ovrelia." + contents.executableName);
    contents.helpUrl = helpUrl;
    contents.payload = std::move(packed.payload);
    // A missing runner does not stop packing: the bundle is written without an executable, and a
    // note below says so.
    if (auto runner = runnerBesideTool()) contents.runner = *runner;
    if (auto plugIns = plugInsBesideTool()) contents.plugIns = *plugIns;
    // With a runner the launcher is required, and libraries are planned for the runner together
    // with the plug-in libraries in the PlugIns folder, by the loader search for the runner.
    if (contents.runner) {
        contents.launcher = launcherBesideTool();
        if (!contents.launcher) throw ToolError("no " + std::string(kLauncherName) + " beside this tool");
        auto plugIns = contents.plugIns ? plugInLibraries(*contents.plugIns) : std::vector<std::string>{};
        contents.libraries = planLibraries(*contents.runner, plugIns, systemLibrarySearch(*contents.runner));
        std::vector<std::string> sources;
        // sources keeps carried order, so origins[i] lines up with carried[i] in printCarried.
        for (const auto& library : contents.libraries->carried) sources.push_back(library.source);
        contents.origins = debianPackagesOf(sources);
    }

    writeBundle(*destination, contents);
    out << "packed " << source << " into " << absolutePath(*destination) << " (" << contents.name << ", "
        << contents.identifier << ")\n";
    if (!contents.runner) out << "note: no " << kRunnerName << " beside this tool; the bundle has no executable yet\n";
    if (contents.libraries) printCarried(out, contents);
    return 0;
}

namespace {

// Paths beside the tool are taken from the main bundle's executable path, not the working
// directory.
std::string besideTool(std::string_view name) {
    return joinPath(parentPath(Bundle::main().executablePath()), std::string(name));
}

}  // namespace

// Each finder gives the path only when it exists now: a file for the runner and launcher, a folder
// for PlugIns.
std::optional<std::string> runnerBesideTool() {
    std::string runner = besideTool(kRunnerName);
    return fileExists(runner) ? std::optional(runner) : std::nullopt;
}

std::optional<std::string> launcherBesideTool() {
    std::string launcher = besideTool(kLauncherName);
    return fileExists(launcher) ? std::optional(launcher) : std::nullopt;
}

std::optional<std::string> plugInsBesideTool() {
    std::string plugIns = besideTool("PlugIns");
    return isDirectory(plugIns) ? std::optional(plugIns) : std::nullopt;
}

}  // namespace ov::tool
