#include <cmath>
#include <iostream>

#include "composition/Composition.h"
#include "composition/HeadlessContext.h"
#include "composition/ImageBuffer.h"
#include "composition/IsfComposition.h"
#include "composition/Registry.h"
#include "composition/Renderer.h"
#include "foundation/Bundle.h"
#include "foundation/Files.h"
#include "tools/ovrelia/Arguments.h"
#include "tools/ovrelia/Commands.h"

namespace ov::tool {

using namespace ov::foundation;
using composition::Composition;
using composition::HeadlessContext;
using composition::Renderer;

namespace {

void printRenderHelp(std::ostream& out) {
    out << "usage: ovrelia render COMPOSITION --time T [--size WxH] [--set KEY=VALUE]... -o OUT.png\n\n"
           "Renders one frame of a composition without a display and writes it as a PNG.\n\n"
           "  --time T          composition time in seconds (default 0)\n"
           "  --size WxH        frame size in pixels (default 640x360)\n"
           "  --set KEY=VALUE   sets a published input first: a number, true or false,\n"
           "                    a colour as #rrggbb or #rrggbbaa, or else text\n"
           "  -o, --output FILE the PNG to write\n";
}

void printCheckHelp(std::ostream& out) {
    out << "usage: ovrelia check COMPOSITION\n\n"
           "Loads a composition, compiles its shaders by rendering one frame without a display,\n"
           "lists its published ports with their attributes and prints every error with the node\n"
           "that raised it. Exits non-zero when there is any.\n";
}

Value parseSetting(const std::string& text) {
    if (auto n = parseReal(text)) return *n;
    if (text == "true") return true;
    if (text == "false") return false;
    if (text.size() == 7 || text.size() == 9) {
        if (text[0] == '#' && text.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos) {
            auto channel = [&](int i) { return std::stoi(text.substr(1 + 2 * i, 2), nullptr, 16) / 255.0; };
            return Color{channel(0), channel(1), channel(2), text.size() == 9 ? channel(3) : 1.0};
        }
    }
    return text;
}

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
    static bool done = false;
    if (done) return;
    done = true;
    std::string folder = joinPath(parentPath(Bundle::main().executablePath()), "PlugIns");
    if (isDirectory(folder)) composition::QCPatch::loadPlugInsInFolder(folder);
}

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

std::unique_ptr<HeadlessContext> headless(int w, int h) {
    std::string error;
    auto context = HeadlessContext::create(w, h, &error);
    if (!context) throw ToolError("no OpenGL without a display: " + error);
    return context;
}

std::string describeAttributes(const Dictionary& attributes) {
    std::string out;
    for (const auto& [k, v] : attributes) {
        if (k == composition::QCPortAttributeNameKey) continue;
        out += (out.empty() ? "" : ", ") + k + " " + (v.string() ? *v.string() : describe(v));
    }
    return out;
}

}  // namespace

int render(std::span<const std::string> args, std::ostream& out) {
    static const FlagSpec kFlags[] = {{"--time", true}, {"--size", true}, {"--set", true}, {"-o", true}, {"--output", true}};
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
        if (!v) throw UsageError("bad value '" + *t + "' for --time: expected seconds");
        time = *v;
    }
    auto [width, height] = parseSize(a.last({"--size"}).value_or("640x360"));
    struct Setting {
        std::string key, text;
        Value value;
    };
    std::vector<Setting> settings;
    for (const auto& f : a.flags) {
        if (f.name != "--set") continue;
        auto eq = f.value.find('=');
        if (eq == std::string::npos || eq == 0) throw UsageError("bad value '" + f.value + "' for --set: expected KEY=VALUE");
        std::string text = f.value.substr(eq + 1);
        settings.push_back({f.value.substr(0, eq), text, parseSetting(text)});
    }

    auto composition = loadOrFail(a.positional[0]);
    auto context = headless(width, height);
    auto renderer = Renderer::create(*context, {}, nullptr, composition);
    if (!renderer) throw ToolError("cannot make a renderer for " + a.positional[0]);
    for (const auto& [key, text, value] : settings) {
        // A value the input's type cannot take would become its zero (black,
        // 0, false) without a word.
        const Value* attributes = renderer->attributes().find(key);
        const Value* type = attributes && attributes->dictionary() ? attributes->dictionary()->find("type") : nullptr;
        std::string kind = type && type->string() ? *type->string() : "";
        if (kind == "color" && !value.color())
            throw UsageError("bad value '" + text + "' for --set " + key + ": a colour is #rrggbb or #rrggbbaa");
        if ((kind == "number" || kind == "index" || kind == "boolean") && !value.number())
            throw UsageError("bad value '" + text + "' for --set " + key + ": expected a number" +
                             (kind == "boolean" ? ", true or false" : ""));
        if (!renderer->setValueForInputKey(value, key)) throw ToolError("the composition has no input \"" + key + "\"");
    }
    bool ok = renderer->renderAtTime(time, {});
    auto image = context->readPixels();
    std::string error;
    if (!image || !image->writePNG(absolutePath(*output), &error)) throw ToolError("cannot write " + *output + ": " + error);
    for (const auto& [node, message] : renderer->errors()) std::cerr << "ovrelia render: node \"" << node << "\": " << message << "\n";
    out << "rendered " << a.positional[0] << " at " << time << " s, " << width << "x" << height << " -> " << *output << "\n";
    return ok && renderer->errors().empty() ? 0 : 1;
}

int check(std::span<const std::string> args, std::ostream& out) {
    Arguments a = parseArguments(args, {});
    if (a.help) {
        printCheckHelp(out);
        return 0;
    }
    if (a.positional.size() != 1) throw UsageError("expected one composition file");
    loadBundledPlugIns();
    const std::string& path = a.positional[0];
    auto report = composition::isIsfFile(path) ? composition::loadIsfFile(path) : Composition::loadFile(path);
    if (!report.composition) {
        out << a.positional[0] << ": not a valid composition\n";
        for (const auto& e : report.errors) out << "  error: " << e << "\n";
        return 1;
    }
    auto composition = report.composition;
    out << a.positional[0] << "\n";
    if (!composition->protocols().empty()) {
        out << "protocols:";
        for (const auto& p : composition->protocols()) out << " " << p;
        out << "\n";
    }
    for (const auto* keys : {&composition->inputKeys(), &composition->outputKeys()}) {
        out << (keys == &composition->inputKeys() ? "inputs:\n" : "outputs:\n");
        if (keys->empty()) out << "  (none)\n";
        for (const auto& key : *keys) {
            const Value* attrs = composition->attributes().find(key);
            const Dictionary& d = attrs && attrs->dictionary() ? *attrs->dictionary() : Dictionary{};
            const Value* name = d.find(composition::QCPortAttributeNameKey);
            out << "  " << key << " \"" << (name && name->string() ? *name->string() : key) << "\": " << describeAttributes(d)
                << "\n";
        }
    }
    auto context = headless(64, 64);
    auto renderer = Renderer::create(*context, {}, nullptr, composition);
    if (!renderer) throw ToolError("cannot make a renderer for " + a.positional[0]);
    renderer->renderAtTime(0, {});
    auto errors = renderer->errors();
    for (const auto& [node, message] : errors) out << "  error: node \"" << node << "\": " << message << "\n";
    out << (errors.empty() ? "no errors\n" : std::to_string(errors.size()) + " error(s)\n");
    return errors.empty() ? 0 : 1;
}

}  // namespace ov::tool

namespace ov::tool {

int classes(std::span<const std::string> args, std::ostream& out) {
    Arguments a = parseArguments(args, {});
    if (a.help) {
        out << "usage: ovrelia classes [CLASS]\n\n"
               "Lists the patch classes a composition can use (built in and from the standard plug-in\n"
               "folders), or the ports of one class.\n";
        return 0;
    }
    composition::QCPlugIn::loadAndRegisterAllPlugInsOnce();
    loadBundledPlugIns();
    auto& manager = composition::GFNodeManager::shared();
    if (a.positional.empty()) {
        for (const auto& name : manager.classNames()) {
            const auto* c = manager.patchClass(name);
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
    auto patch = c->create(context, error);
    if (!patch) {
        out << "  its ports depend on its settings: " << error << "\n";
        return 0;
    }
    auto list = [&](const char* title, auto ports) {
        out << title << "\n";
        if (ports.empty()) out << "  (none)\n";
        for (const auto& p : ports)
            out << "  " << p->key() << " \"" << p->declaration().displayName() << "\": "
                << describeAttributes(p->declaration().attributes()) << "\n";
    };
    list("inputs:", patch->inputs());
    list("outputs:", patch->outputs());
    out << (patch->executionMode() == composition::ExecutionMode::Consumer ? "draws (consumer)" : "computes (processor)")
        << (patch->dependsOnTime() ? ", runs every frame" : "") << "\n";
    return 0;
}

}  // namespace ov::tool
