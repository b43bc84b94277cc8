/*
 * A gtest fixture for the controller tests: it writes a runner bundle into a temporary directory,
 * starts a controller on the fake application, and swaps in a renderer factory that records each
 * request and answers as the test scripts it. writeBundle or writeGarbagePayload must run before
 * start. start builds the bundle, then the defaults, the composition factory and the controller,
 * in that order, and keeps stderr from awakeFromNib in `logged`. The factory fills
 * rendererAnswers-driven attempts, colorSpacesSeen and renderer, which the tests read afterwards.
 */
#include "controller/RunnerFixture.h"

#include "foundation/Files.h"
#include "foundation/PropertyList.h"
#include "payload/Payload.h"

namespace ov::test {

using foundation::Dictionary;
using foundation::Value;

// Puts "%@" at three depths and on an entry without a submenu, so tests can see which levels get
// the name and which panel entries go. The app menu is submenu 0, Window is 1 and Help is 2.
void buildMainMenu(platform::fake::FakeMenu& menu) {
    using platform::fake::FakeMenu;
    auto app = std::make_unique<FakeMenu>();
    // The empty title is the separator that goes with "Parameters…". Without the parameters
    // option, the start-up tests expect these two entries removed.
    app->add("About %@").add("Parameters…").add("").add("Hide %@ and %@").add("Quit %@");
    auto help = std::make_unique<FakeMenu>();
    help->add("%@ Help");
    auto deeper = std::make_unique<FakeMenu>();
    deeper->add("Deep %@");
    auto window = std::make_unique<FakeMenu>();
    window->add("Zoom", std::move(deeper));
    menu.add("%@", std::move(app)).add("Window", std::move(window)).add("Help", std::move(help)).add("No submenu %@");
}

RunnerFixture::RunnerFixture() {
    bundlePath = dir.file("Demo");
    buildMainMenu(app.menu);
}

void RunnerFixture::writeBundle(const Dictionary& options, const std::string& helpURL,
                                const std::string& compositionRootEntries) {
    // The default payload is one Clear node "bg" whose color port is published as "tint".
    std::string entries = compositionRootEntries.empty()
                              ? "<key>rootPatch</key><dict><key>nodes</key><array><dict><key>id</key><string>bg</string>"
                                "<key>class</key><string>Clear</string></dict></array>"
                                "<key>publishedInputs</key><array><dict><key>key</key><string>tint</string>"
                                "<key>port</key><string>bg.color</string></dict></array></dict>"
                              : compositionRootEntries;
    Dictionary root = compositionRoot(entries);
    // Options are set after the root is built, so an option key replaces a root entry of the same
    // name.
    for (const auto& [k, v] : options) root.set(k, v);
    std::string error;
    // A fatal assertion in this helper returns only from the helper, not from the calling test.
    ASSERT_TRUE(writeRunnerBundle(bundlePath, root, helpURL, &error)) << error;
}

void RunnerFixture::writeGarbagePayload(const std::string& bytes) {
    ASSERT_TRUE(foundation::makeDirectories(bundlePath + "/Contents/Resources"));
    writeText(bundlePath + "/Contents/Resources/.stub.qtz", bytes);
}

RunnerController& RunnerFixture::startAfresh(const Dictionary& options, const std::string& compositionRootEntries) {
    // Runs what the old controller posted while that controller still exists.
    app.drainPosted();
    controller.reset();
    writeBundle(options, "", compositionRootEntries);
    auto& r = start();
    app.drainPosted();
    return r;
}

RunnerController& RunnerFixture::start() {
    // The executable's file name, "demo-runner", is what the menu tests expect in place of "%@".
    bundle = std::make_unique<foundation::Bundle>(foundation::Bundle::forExecutable(bundlePath + "/Contents/Linux/demo-runner"));
    defaults = std::make_unique<foundation::UserDefaults>(dir.file("prefs.plist"));
    factory = std::make_unique<composition::EngineCompositionFactory>(std::vector<std::string>{bundle->resourcePath()});
    RendererFactory rendererFactory = [this](platform::OpenGLContext& context, const platform::OpenGLPixelFormat&,
                                             const composition::ColorSpace* space,
                                             std::shared_ptr<composition::Composition> composition) -> std::unique_ptr<FrameRenderer> {
        colorSpacesSeen.push_back(space);
        colorSpaceNames.push_back(space ? space->name : "none");
        // Attempts count from zero, and the last answer repeats once the list runs out. With
        // {Throw, Renderer}, call 0 throws and call 1 gets a renderer.
        std::size_t attempt = colorSpacesSeen.size() - 1;
        RendererAnswer answer = attempt < rendererAnswers.size() ? rendererAnswers[attempt] : rendererAnswers.back();
        if (answer == RendererAnswer::Throw) throw composition::ColorSpaceError("cannot use it");
        // As the engine: no composition, no renderer.
        if (answer == RendererAnswer::None || !composition) return nullptr;
        auto r = std::make_unique<RecordingRenderer>(&context);
        r->outputs = initialOutputs;
        r->info = initialUserInfo;
        r->errorsAfterRender = rendererErrors;
        // Ownership passes to the caller; the fixture keeps a raw pointer to the renderer made
        // last.
        renderer = r.get();
        return r;
    };
    controller = std::make_unique<RunnerController>(
        RunnerEnvironment{app, *bundle, *factory, rendererFactory, *defaults});
    testing::internal::CaptureStderr();
    try {
        controller->awakeFromNib();
    } catch (...) {
        // Ends the capture and fills `logged` before rethrowing, so a test expecting the throw can
        // still inspect stderr and the next start can capture again.
        logged = testing::internal::GetCapturedStderr();
        throw;
    }
    logged = testing::internal::GetCapturedStderr();
    return *controller;
}

}  // namespace ov::test
