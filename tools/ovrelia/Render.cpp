/*
 * Carries three commands that work on a composition without a display. render plays it offscreen
 * from time 0 at a fixed rate and writes one PNG or a numbered sequence. check compiles it by
 * rendering one frame, then lists its protocols, published ports and node errors as text or JSON.
 * classes lists the patch classes or the ports of one. Before any loading, each command loads the
 * plug-ins beside the tool once through loadBundledPlugIns. render and check then build an
 * offscreen OpenGL context with headless and a Renderer on it, and read node errors from the
 * renderer after drawing.
 */
#include <unistd.h>

#include <cmath>
#include <iostream>

#include "composition/Composition.h"
#include "composition/HeadlessContext.h"
#include "composition/ImageBuffer.h"
#include "composition/IsfComposition.h"
#include "composition/Json.h"
#include "composition/Registry.h"
#include "composition/Renderer.h"
#include "foundation/Files.h"
#include "tools/ovrelia/Arguments.h"
#include "tools/ovrelia/Commands.h"
#include "tools/ovrelia/Inputs.h"
#include "tools/ovrelia/Packing.h"

namespace ov::tool {

using namespace ov::foundation;
using composition::Composition;
using composition::HeadlessContext;
using composition::Renderer;

namespace {

void printRenderHelp(std::ostream& out) {
    out << "usage: ovrelia render COMPOSITION [--time T] [--fps N] [--frames N] [--size WxH] [--set KEY=VALUE]... -o OUT.png\n\n"
           "Renders a composition without a display and writes the frame at time T as a PNG.\n"
           "It plays the composition from time 0 to T at a fixed rate first, so what builds up\n"
           "over frames (feedback and persistent buffers, counters, script state) is there.\n\n"
           "  --time T          composition time in seconds (default 0)\n"
           "  --fps N           frames per second of the play up to T (default 60); 0 renders\n"
           "                    the frame at T alone\n"
           "  --frames N        writes N frames from T on, 1/fps apart, numbered before the\n"
           "                    extension: OUT-0000.png, OUT-0001.png, ...\n"
           "  --size WxH        frame size in pixels (default 640x360)\n"
           "  --set KEY=VALUE   sets a published input first, as its type reads it: true or false;\n"
           "                    a number; an index or one of its menu labels; text; a colour as\n"
           "                    #rrggbb, #rrggbbaa or r,g,b[,a]; an image file (PNG, JPEG, TIFF);\n"
           "                    a point or vector as x,y[,z[,w]]; a structure as JSON\n"
           "  -o, --output FILE the PNG to write\n";
}

void printCheckHelp(std::ostream& out) {
    out << "usage: ovrelia check COMPOSITION [--json]\n\n"
           "Loads a composition, compiles its shaders by rendering one frame without a display,\n"
           "lists its published ports with their type, range, default and menu items, and prints\n"
           "every error with the node that raised it. Exits non-zero when there is any.\n\n"
           "  --json            prints the same as one JSON object, for scripts\n";
}

// Both sides must be whole numbers from 1 to 16384, as in "1920x1080"; a text without 'x' or with
// a side out of range is a usage error.
std::pair<int, int> parseSize(const std::string& text) {
    auto x = text.find('x');
    if (x != std::string::npos) {
        auto w = parseInteger(text.substr(0, x)), h = parseInteger(text.substr(x + 1));
        if (w && h && *w > 0 && *h > 0 && *w <= 16384 && *h <= 16384) return {static_cast<int>(*w), static_cast<int>(*h)};
    }
    throw UsageError("bad value '" + text + "' for --size: expected WxH, such as 640x360");
}

// The plug-ins that `pack` copies into bundles also serve the tool itself,
// so what renders here renders in the packed application.
void loadBundledPlugIns() {
    // The static flag makes the folder load at most once per process, however many loads ask for
    // it.
    static bool done = false;
    if (done) return;
    done = true;
    if (auto folder = plugInsBesideTool()) composition::QCPatch::loadPlugInsInFolder(*folder);
}

// ISF shaders go through the ISF loader, anything else loads as a composition file; all load
// errors are joined, one per indented line, into one ToolError.
std::shared_ptr<Composition> loadOrFail(const std::string& path) {
    loadBundledPlugIns();
    auto report = composition::isIsfFile(path) ? composition::loadIsfFile(path) : Composition::loadFile(path);
    if (!report.composition) {
        std::string all;
        for (std::size_t i = 0; i < report.errors.size(); ++i) all += (i ? "\n  " : "") + report.errors[i];
        throw ToolError(path + " is not a valid composition: " + all);
    }
    return report.composition;
}

// An offscreen OpenGL context of the frame size; on failure the ToolError carries the context's
// own reason.
std::unique_ptr<HeadlessContext> headless(int w, int h) {
    std::string error;
    auto context = HeadlessContext::create(w, h, &error);
    if (!context) throw ToolError("no OpenGL without a display: " + error);
    return context;
}

// OUT.png → OUT-0007.png
std::string numberedPath(const std::string& path, long long index, int digits) {
    std::string name = lastPathComponent(path);
    auto dot = name.rfind('.');
    // at is the offset in the whole path where the extension starts, or the end when the last
    // component has no dot or starts with it, so dots in folder names are never used and "dir/.x"
    // becomes "dir/.x-0007".
    std::size_t at = path.size() - name.size() + (dot == std::string::npos || dot == 0 ? name.size() : dot);
    std::string number = std::to_string(index);
    // Zeros pad up to digits; a number longer than that is kept whole.
    if (static_cast<int>(number.size()) < digits) number.insert(0, static_cast<std::size_t>(digits) - number.size(), '0');
    return path.substr(0, at) + "-" + number + path.substr(at);
}

// A line that rewrites itself on a terminal, for runs long enough to wait on.
class Progress {
public:
    // Shown only for 120 frames or more and only when stderr is a terminal, so short or piped runs
    // print nothing.
    explicit Progress(long long total) : total_(total), shown_(total >= 120 && isatty(STDERR_FILENO)) {}
    void frame(long long done) {
        // Redraws on every 30th frame and on the last, such as 30, 60, 90, 120 and 125 of 125.
        if (shown_ && (done % 30 == 0 || done == total_))
            std::cerr << "\rrendering frame " << done << " of " << total_ << std::flush;
    }
    // Ends the rewritten line so later messages start on their own; this also runs when a write
    // failure throws out of render.
    ~Progress() {
        if (shown_) std::cerr << "\n";
    }

private:
    long long total_;
    bool shown_;
};

}  // namespace

// Every flag is checked before the composition is loaded; --fps is parsed before --frames because
// a sequence needs a rate above 0.
int render(std::span<const std::string> args, std::ostream& out) {
    static const FlagSpec kFlags[] = {{"--time", true}, {"--size", true}, {"--set", true},    {"-o", true},
                                      {"--output", true}, {"--fps", true}, {"--frames", true}};
    Arguments a = parseArguments(args, kFlags);
    if (a.help) {
        printRenderHelp(out);
        return 0;
    }
    if (a.positional.size() != 1) throw UsageError("expected one composition file");
    auto output = a.last({"-o", "--output"});
    if (!output || output->empty()) throw UsageError("missing -o OUT.png");
    double time = 0;
    if (auto t = a.last({"--time"})) {
        auto v = parseReal(*t);
        if (!v || *v < 0 || *v > 86400) throw UsageError("bad value '" + *t + "' for --time: expected seconds from 0 to 86400");
        time = *v;
    }
    double fps = 60;
    if (auto f = a.last({"--fps"})) {
        auto v = parseReal(*f);
        if (!v || *v < 0 || *v > 1000) throw UsageError("bad value '" + *f + "' for --fps: expected a rate from 0 to 1000");
        fps = *v;
    }
    long long frames = 1;
    bool sequence = false;
    if (auto f = a.last({"--frames"})) {
        auto v = parseInteger(*f);
        if (!v || *v < 1 || *v > 1000000) throw UsageError("bad value '" + *f + "' for --frames: expected a count from 1 to 1000000");
        if (fps == 0) throw UsageError("--frames needs a rate: --fps above 0");
        frames = *v;
        sequence = true;
    }
    auto [width, height] = parseSize(a.last({"--size"}).value_or("640x360"));
    std::vector<std::pair<std::string, std::string>> settings;
    for (const auto& f : a.flags) {
        if (f.name != "--set") continue;
        auto eq = f.value.find('=');
        // Only the first '=' splits, so a value may itself hold '='; an empty key is refused.
        if (eq == std::string::npos || eq == 0) throw UsageError("bad value '" + f.value + "' for --set: expected KEY=VALUE");
        settings.emplace_back(f.value.substr(0, eq), f.value.substr(eq + 1));
    }

    auto composition = loadOrFail(a.positional[0]);
    auto context = headless(width, height);
    auto renderer = Renderer::create(*context, {}, nullptr, composition);
    if (!renderer) throw ToolError("cannot make a renderer for " + a.positional[0]);
    // Inputs are set before any frame, so the play from 0 already sees them; each key must be a
    // published input with an attributes dictionary, which tells inputValueFromText how to read
    // the text.
    for (const auto& [key, text] : settings) {
        const Value* attributes = renderer->attributes().find(key);
        if (!attributes || !attributes->dictionary()) throw ToolError("the composition has no input \"" + key + "\"");
        renderer->setValueForInputKey(inputValueFromText(key, text, *attributes->dictionary()), key);
    }

    // Every frame a viewer would have seen before T, then T itself: whole
    // steps of 1/fps, and T once more if it falls between two.
    long long before = fps > 0 ? static_cast<long long>(std::floor(time * fps + 1e-9)) : -1;
    // before is the last whole step strictly before T, with 1e-9 absorbing rounding: T 1 at 60 fps
    // gives floor 60, but 60/60 is not before T, so before is 59 and frames 0 to 59 play first; T
    // 1.01 keeps 60, as 1.0 comes before 1.01; T 0 gives -1, so nothing plays first, as with fps
    // 0.
    if (fps > 0 && static_cast<double>(before) / fps >= time - 1e-9) --before;
    // Warm-up frames plus written ones, for the progress line: T 1 at 60 fps with one frame gives
    // 59 + 1 + 1 = 61.
    long long total = before + 1 + frames;
    Progress progress(total);
    bool ok = true;
    long long done = 0;
    for (long long i = 0; i <= before; ++i) {
        // The render comes before && ok, so a failed frame never skips the later renders.
        ok = renderer->renderAtTime(static_cast<double>(i) / fps, {}) && ok;
        progress.frame(++done);
    }
    // At least four digits, more when the last index needs them: 10000 frames end at 9999, still
    // four, while 100000 frames need five.
    int digits = std::max<int>(4, static_cast<int>(std::to_string(frames - 1).size()));
    for (long long k = 0; k < frames; ++k) {
        // Written frames step by 1/fps from T; the fallback of 1 only matters for a single frame,
        // where k is 0, because --frames requires fps above 0.
        double t = time + static_cast<double>(k) / (fps > 0 ? fps : 1);
        ok = renderer->renderAtTime(t, {}) && ok;
        progress.frame(++done);
        // Pixels are read right after each render, so each file holds the frame just drawn.
        auto image = context->readPixels();
        // Without --frames the output path is used as given; a failed read or write ends the run
        // with a ToolError, and frames already written stay on disk.
        std::string path = sequence ? numberedPath(*output, k, digits) : *output, error;
        if (!image || !image->writePNG(absolutePath(path), &error)) throw ToolError("cannot write " + path + ": " + error);
    }
    // Node errors go to stderr after all frames; they, or any failed render, make the exit status
    // 1 even though the PNGs were written.
    for (const auto& [node, message] : renderer->errors()) std::cerr << "ovrelia render: node \"" << node << "\": " << message << "\n";
    out << "rendered " << a.positional[0] << " at " << time << " s";
    if (fps > 0) out << " (played from 0 at " << fps << " fps)";
    out << ", " << width << "x" << height << " -> ";
    if (sequence) out << numberedPath(*output, 0, digits) << " .. " << numberedPath(*output, frames - 1, digits) << "\n";
    else out << *output << "\n";
    return ok && renderer->errors().empty() ? 0 : 1;
}

// Unlike render, a load failure is reported rather than thrown, so --json still prints one object,
// with valid false and the errors.
int check(std::span<const std::string> args, std::ostream& out) {
    static const FlagSpec kFlags[] = {{"--json", false}};
    Arguments a = parseArguments(args, kFlags);
    if (a.help) {
        printCheckHelp(out);
        return 0;
    }
    if (a.positional.size() != 1) throw UsageError("expected one composition file");
    bool json = a.last({"--json"}).has_value();
    loadBundledPlugIns();
    const std::string& path = a.positional[0];
    auto report = composition::isIsfFile(path) ? composition::loadIsfFile(path) : Composition::loadFile(path);
    if (!report.composition) {
        if (json) {
            Array errors;
            for (const auto& e : report.errors) errors.append(Dictionary{{"message", e}});
            out << composition::toJson(Dictionary{{"file", path}, {"valid", false}, {"errors", errors}}) << "\n";
            return 1;
        }
        out << path << ": not a valid composition\n";
        for (const auto& e : report.errors) out << "  error: " << e << "\n";
        return 1;
    }
    auto composition = report.composition;
    auto context = headless(64, 64);
    auto renderer = Renderer::create(*context, {}, nullptr, composition);
    if (!renderer) throw ToolError("cannot make a renderer for " + path);
    // One frame at time 0 compiles the shaders; its return value goes unused, and validity comes
    // only from renderer->errors().
    renderer->renderAtTime(0, {});
    auto errors = renderer->errors();
    // Port attributes come from the composition; a key without an attributes dictionary gets an
    // empty one.
    auto attributesOf = [&](const std::string& key) {
        const Value* attrs = composition->attributes().find(key);
        return attrs && attrs->dictionary() ? *attrs->dictionary() : Dictionary{};
    };

    if (json) {
        Array protocols, inputs, outputs, errorList;
        for (const auto& p : composition->protocols()) protocols.append(p);
        for (const auto& key : composition->inputKeys()) inputs.append(inputForJson(key, attributesOf(key)));
        // Outputs go through the same formatter as inputs.
        for (const auto& key : composition->outputKeys()) outputs.append(inputForJson(key, attributesOf(key)));
        for (const auto& [node, message] : errors) errorList.append(Dictionary{{"node", node}, {"message", message}});
        out << composition::toJson(Dictionary{{"file", path},
                                              {"valid", errors.empty()},
                                              {"protocols", protocols},
                                              {"inputs", inputs},
                                              {"outputs", outputs},
                                              {"errors", errorList}})
            << "\n";
        return errors.empty() ? 0 : 1;
    }
    out << path << "\n";
    if (!composition->protocols().empty()) {
        out << "protocols:";
        for (const auto& p : composition->protocols()) out << " " << p;
        out << "\n";
    }
    // The header is picked by comparing addresses with inputKeys(), which relies on it returning
    // the same object on each call.
    for (const auto* keys : {&composition->inputKeys(), &composition->outputKeys()}) {
        out << (keys == &composition->inputKeys() ? "inputs:\n" : "outputs:\n");
        if (keys->empty()) out << "  (none)\n";
        for (const auto& key : *keys) {
            Dictionary d = attributesOf(key);
            const Value* name = d.find(composition::QCPortAttributeNameKey);
            // The display name is the port's name attribute when that is a string, otherwise the
            // key.
            out << "  " << key << " \"" << (name && name->string() ? *name->string() : key) << "\": " << describeInput(d) << "\n";
        }
    }
    for (const auto& [node, message] : errors) out << "  error: node \"" << node << "\": " << message << "\n";
    out << (errors.empty() ? "no errors\n" : std::to_string(errors.size()) + " error(s)\n");
    return errors.empty() ? 0 : 1;
}

}  // namespace ov::tool

namespace ov::tool {

// Without an argument lists every registered class, tagging those not built in with their origin;
// with one, makes an instance under the identifier "example" to list its ports.
int classes(std::span<const std::string> args, std::ostream& out) {
    Arguments a = parseArguments(args, {});
    if (a.help) {
        out << "usage: ovrelia classes [CLASS]\n\n"
               "Lists the patch classes a composition can use (built in and from the standard plug-in\n"
               "folders), or the ports of one class.\n";
        return 0;
    }
    // Plug-ins from the standard folders register first, then those beside the tool, so both kinds
    // appear.
    composition::QCPlugIn::loadAndRegisterAllPlugInsOnce();
    loadBundledPlugIns();
    auto& manager = composition::GFNodeManager::shared();
    if (a.positional.empty()) {
        for (const auto& name : manager.classNames()) {
            const auto* c = manager.patchClass(name);
            // Pads names to 22 characters, or to one space when longer, so summaries line up.
            out << "  " << name << std::string(name.size() < 22 ? 22 - name.size() : 1, ' ') << c->summary
                << (c->origin == "built-in" ? "" : "  [" + c->origin + "]") << "\n";
        }
        return 0;
    }
    if (a.positional.size() != 1) throw UsageError("expected at most one class name");
    const auto* c = manager.patchClass(a.positional[0]);
    if (!c) throw ToolError("no patch class \"" + a.positional[0] + "\" (see 'ovrelia classes')");
    out << c->name << ": " << c->summary << "\n";
    composition::PatchContext context;
    context.identifier = "example";
    std::string error;
    // A class whose ports depend on its settings may fail to create with the defaults; that is
    // shown and still exits 0.
    auto patch = c->create(context, error);
    if (!patch) {
        out << "  its ports depend on its settings: " << error << "\n";
        return 0;
    }
    // Generic, so it takes whatever inputs() and outputs() return; each port shows its key,
    // display name and described attributes.
    auto list = [&](const char* title, auto ports) {
        out << title << "\n";
        if (ports.empty()) out << "  (none)\n";
        for (const auto& p : ports)
            out << "  " << p->key() << " \"" << p->declaration().displayName() << "\": "
                << describeInput(p->declaration().attributes()) << "\n";
    };
    list("inputs:", patch->inputs());
    list("outputs:", patch->outputs());
    // Consumers are reported as drawing and anything else as computing, with a note when the patch
    // depends on time.
    out << (patch->executionMode() == composition::ExecutionMode::Consumer ? "draws (consumer)" : "computes (processor)")
        << (patch->dependsOnTime() ? ", runs every frame" : "") << "\n";
    return 0;
}

}  // namespace ov::tool
