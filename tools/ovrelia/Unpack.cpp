/*
 * Implements the unpack subcommand: it checks its arguments, finds the payload resource inside the
 * bundle folder, unscrambles it and parses it as a property list whose root must be a dictionary,
 * then reports the bundle's identity, its carried libraries and the options the payload sets.
 * Every failure before the report throws UsageError or ToolError, so nothing is printed for a
 * bundle that cannot be read. The optional output file is written before any report line, so a
 * failed write also ends the command with no report.
 */
#include <iomanip>

#include "foundation/Bundle.h"
#include "foundation/Files.h"
#include "foundation/PropertyList.h"
#include "payload/Options.h"
#include "payload/Payload.h"
#include "payload/Unscramble.h"
#include "tools/ovrelia/Arguments.h"
#include "tools/ovrelia/BundleWriter.h"
#include "tools/ovrelia/Commands.h"

namespace ov::tool {

using namespace ov::foundation;

namespace {

const FlagSpec kUnpackFlags[] = {{"-o", true}, {"--output", true}};

void printHelp(std::ostream& out) {
    out << "usage: ovrelia unpack BUNDLE [-o FILE]\n\n"
           "Unscrambles the bundle's payload and prints the bundle's identity, the\n"
           "libraries it carries (with their packages and licence texts) and the\n"
           "application options it sets.\n\n"
           "  -o, --output FILE   also write the unscrambled composition file there\n";
}

// Pads the label to 36 columns so the values line up.
void row(std::ostream& out, std::string_view label, const std::string& value) {
    out << "  " << std::left << std::setw(36) << label << value << "\n";
}

// What the bundle carries (pack's list beside the libraries), marking what
// is listed but missing.
void printCarried(std::ostream& out, const std::string& bundlePath) {
    // The list sits at <bundle>/Contents/<kLibrariesFolder>/<kCarriedList>.
    std::string folder = joinPath(joinPath(bundlePath, "Contents"), std::string(kLibrariesFolder));
    std::string listPath = joinPath(folder, std::string(kCarriedList));
    if (!fileExists(listPath)) {
        // Tells apart a libraries folder that has no list from a bundle that has no libraries
        // folder at all.
        out << "carries     " << (isDirectory(folder) ? "(no list of the carried libraries)" : "no libraries") << "\n";
        return;
    }
    std::string error;
    auto bytes = readFile(listPath, &error);
    // When the read fails, the result is left empty, so root and list end up null and the report
    // takes the "cannot be read" branch below.
    auto parsed = bytes ? readPropertyList(*bytes) : PropertyListReadResult{};
    const Dictionary* root = parsed.value ? parsed.value->dictionary() : nullptr;
    const Value* list = root ? root->find("CarriedLibraries") : nullptr;
    if (!list || !list->array()) {
        // Only a failed read adds its error text; a parse failure or a missing CarriedLibraries
        // array just names the file.
        out << "carries     (" << listPath << " cannot be read" << (bytes ? "" : ": " + error) << ")\n";
        return;
    }
    // For example, one entry prints "1 library:" and none prints "0 libraries" with no colon; this
    // total also counts entries that the loop skips.
    out << "carries     " << list->array()->size() << (list->array()->size() == 1 ? " library" : " libraries")
        << (list->array()->empty() ? "" : ":") << "\n";
    // Gives an empty string when the key is absent or its value is not a string.
    auto text = [](const Dictionary& d, std::string_view key) {
        const Value* v = d.find(key);
        return v && v->string() ? *v->string() : std::string();
    };
    for (const Value& entry : *list->array()) {
        // Entries that are not dictionaries are passed over without a line.
        if (!entry.dictionary()) continue;
        const Dictionary& d = *entry.dictionary();
        std::string library = text(d, "Library"), package = text(d, "Package"), licence = text(d, "Licence");
        out << "  " << std::left << std::setw(28) << library;
        // A version is shown only next to a package name.
        out << (package.empty() ? "(from no package)" : package + " " + text(d, "Version"));
        out << (licence.empty() ? ", no licence text" : ", licence in Contents/Libraries/" + licence);
        // An entry with no library name counts as missing as well.
        if (library.empty() || !fileExists(joinPath(folder, library))) out << "  (missing)";
        out << "\n";
    }
}

}  // namespace

int unpack(std::span<const std::string> args, std::ostream& out) {
    Arguments a = parseArguments(args, kUnpackFlags);
    if (a.help) {
        printHelp(out);
        return 0;
    }
    // Exactly one positional argument, the bundle folder, is accepted.
    if (a.positional.size() != 1) throw UsageError("expected one bundle");
    auto output = a.last({"-o", "--output"});
    // Rejects an -o given an empty value.
    if (output && output->empty()) throw UsageError("-o needs a file name");

    const std::string& path = a.positional[0];
    if (!isDirectory(path)) throw ToolError(path + " is not a bundle folder");
    Bundle bundle = Bundle::atPath(path);
    auto payloadPath = bundle.pathForResource(payload::kPayloadName, payload::kPayloadType);
    if (!payloadPath)
        throw ToolError(path + " holds no payload (Contents/Resources/" + std::string(payload::kPayloadName) + "." +
                        std::string(payload::kPayloadType) + ")");
    std::string error;
    auto bytes = readFile(*payloadPath, &error);
    if (!bytes) throw ToolError("cannot read " + error);
    auto plain = payload::scrambled(*bytes);
    // An empty result from unscrambling is reported as a payload over 4 GiB.
    if (!plain) throw ToolError(*payloadPath + " is larger than 4 GiB");
    auto parsed = readPropertyList(*plain);
    if (!parsed.value) throw ToolError("the payload of " + path + " is not a property list (" + parsed.error + ")");
    if (!parsed.value->dictionary())
        throw ToolError("the payload of " + path + " holds " + std::string(kindName(parsed.value->kind())) +
                        ", not a dictionary");

    // Runs only after the payload has parsed as a dictionary, so a payload that fails those checks
    // is never written; the file gets mode 0644.
    if (output && !writeFileAtomically(absolutePath(*output), *plain, 0644, &error))
        throw ToolError("cannot write " + error);

    std::string executable = bundle.executablePath();
    out << "bundle      " << bundle.bundlePath() << "\n"
        << "identifier  " << bundle.bundleIdentifier() << "\n"
        << "executable  " << (executable.empty() ? "(none named)" : executable)
        << (executable.empty() || fileExists(executable) ? "" : " (missing)") << "\n"
        << "payload     " << *payloadPath << ", " << bytes->size() << " bytes, "
        << (parsed.format == PropertyListFormat::Binary ? "binary" : "XML") << " property list\n";
    if (const Value* help = bundle.infoDictionary().find("helpURL"); help && help->string())
        out << "help        " << *help->string() << "\n";
    if (output) out << "written to  " << absolutePath(*output) << "\n";

    printCarried(out, bundle.bundlePath());

    // Options are listed in kOptionTable order, and only the keys the payload actually contains. A
    // value of the wrong kind is still shown, with a note that it reads as unset.
    payload::Options options(*parsed.value->dictionary());
    out << "options:\n";
    int shown = 0;
    for (const auto& r : payload::kOptionTable) {
        const Value* v = options.dictionary().find(r.key);
        if (!v) continue;
        ++shown;
        std::string text = describe(*v);
        if (!payload::hasKind(*v, r.kind))
            text += "  (not a " + std::string(payload::optionKindName(r.kind)) + ": reads as unset)";
        row(out, r.key, text);
    }
    // Shown when none of the table's keys are present.
    if (shown == 0) out << "  (none: every option reads as unset)\n";
    return 0;
}

}  // namespace ov::tool
