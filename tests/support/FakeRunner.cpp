/*
 * Implements the recording renderer, writes runner bundles to disk, turns XML fragments into
 * composition roots, and sets up and tears down a started runner. StartedRunner lets `prepare`
 * adjust the fake application first. It then writes a bundle built by compositionRoot and
 * writeRunnerBundle into its temporary folder, and builds the Bundle, UserDefaults, factory and
 * controller on top of it. The controller's renderer factory stores a raw pointer to each renderer
 * it makes in `renderer`, so that pointer stays null until the controller asks for one.
 */
#include "support/FakeRunner.h"

#include <stdexcept>

#include "foundation/Files.h"
#include "foundation/PropertyList.h"
#include "payload/Payload.h"

namespace ov::test {

using foundation::Dictionary;
using foundation::Value;

// A refused context counts in contextRefused and fails the frame before anything is recorded. When
// recording, the three vectors grow together, so index i of times, arguments and frameInputs
// describes the same frame.
bool RecordingRenderer::renderAtTime(double time, const Dictionary& a) {
    if (context && !context->makeCurrent()) {
        ++contextRefused;
        return false;
    }
    if (record) {
        times.push_back(time);
        // Copies the inputs as they stand now, so later setValueForInputKey calls do not change
        // what earlier frames saw.
        arguments.push_back(a);
        frameInputs.push_back(inputs);
    }
    return true;
}

bool RecordingRenderer::setValueForInputKey(const Value& value, std::string_view key) {
    inputs.set(key, value);
    return true;
}

// Answers a copy, and an empty Value when the key was never set.
Value RecordingRenderer::valueForInputKey(std::string_view key) const {
    const Value* v = inputs.find(key);
    return v ? *v : Value();
}

const Value& RecordingRenderer::valueForOutputKey(std::string_view key) {
    // A static is needed because a reference is returned, and it must outlive the call when the
    // key is absent.
    static const Value none;
    const Value* v = outputs.find(key);
    return v ? *v : none;
}

bool writeRunnerBundle(const std::string& bundlePath, const Dictionary& root, const std::string& helpURL,
                       std::string* error) {
    // Stores the reason only when the caller passed somewhere to put it, and yields false so each
    // step can return it directly.
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    std::string why;
    // Serializing comes first, so a bad payload is reported before any folder is created.
    auto plain = foundation::writePropertyList(Value(root), foundation::PropertyListFormat::Xml, &why);
    if (!plain) return fail("the payload: " + why);
    if (!foundation::makeDirectories(bundlePath + "/Contents/Resources") ||
        !foundation::makeDirectories(bundlePath + "/Contents/Linux"))
        return fail("cannot make the bundle's folders in " + bundlePath);
    if (!foundation::writeFileAtomically(bundlePath + "/Contents/Resources/.stub.qtz", *payload::scrambled(*plain), 0644,
                                         &why))
        return fail(why);
    // The executable name matches Contents/Linux/demo-runner, the path StartedRunner hands to
    // Bundle::forExecutable.
    Dictionary info{{"CFBundleIdentifier", "net.example.demo"}, {"CFBundleExecutable", "demo-runner"}};
    if (!helpURL.empty()) info.set("helpURL", helpURL);
    auto infoBytes = foundation::writePropertyList(Value(info), foundation::PropertyListFormat::Xml, &why);
    if (!infoBytes || !foundation::writeFileAtomically(bundlePath + "/Contents/Info.plist", *infoBytes, 0644, &why))
        return fail(why);
    return true;
}

Dictionary compositionRoot(const std::string& entries) {
    // For example, entries "<key>a</key><integer>1</integer>" give a root dictionary with a = 1.
    std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + entries + "</dict></plist>";
    auto parsed = foundation::readPropertyList(std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
    // Throws when the XML does not parse or its root is not a dictionary.
    if (!parsed.value || !parsed.value->dictionary()) throw std::invalid_argument("not a composition: " + parsed.error);
    return *parsed.value->dictionary();
}

StartedRunner::StartedRunner(const std::string& rootEntries,
                             const std::function<void(platform::fake::FakeApplication&)>& prepare) {
    // Runs before any bundle or controller exists, so it can only shape the fake application.
    if (prepare) prepare(app);
    // The bundle is written at folder/B, and the empty help URL leaves helpURL out of Info.plist.
    std::string root = folder.file("B"), error;
    if (!writeRunnerBundle(root, compositionRoot(rootEntries), "", &error)) throw std::runtime_error(error);
    bundle = std::make_unique<foundation::Bundle>(foundation::Bundle::forExecutable(root + "/Contents/Linux/demo-runner"));
    defaults = std::make_unique<foundation::UserDefaults>(folder.file("prefs.plist"));
    factory = std::make_unique<composition::EngineCompositionFactory>(std::vector<std::string>{bundle->resourcePath()});
    // The controller owns the renderer this returns; `renderer` only borrows it and is valid while
    // the controller keeps it.
    RendererFactory makeRenderer = [this](auto&, auto&, auto*, auto) -> std::unique_ptr<FrameRenderer> {
        auto r = std::make_unique<RecordingRenderer>();
        r->record = false;
        renderer = r.get();
        return r;
    };
    controller = std::make_unique<RunnerController>(RunnerEnvironment{app, *bundle, *factory, makeRenderer, *defaults});
    controller->awakeFromNib();
}

// What the controller posted may point at it: run it before it goes.
StartedRunner::~StartedRunner() {
    app.drainPosted();
    controller.reset();
}

}  // namespace ov::test
