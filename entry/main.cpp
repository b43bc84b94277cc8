// The runner's process entry: finds its bundle, opens the display, and hands
// over to RunnerController, whose awakeFromNib sets everything up.
//
// `ovrelia play` runs it as `ovrelia-runner --play FILE --bundle BUNDLE
// [--keep-time] [--watch FILE]...`: the bundle is a throwaway one holding
// FILE packed, and saves of FILE or of the files packing it read reload it.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>

#include "composition/Composition.h"
#include "controller/RunnerController.h"
#include "entry/HostAdjustments.h"
#include "entry/Play.h"
#include "foundation/Bundle.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/UserDefaults.h"
#include "platform/gtk/GtkPlatform.h"

using namespace ov;

namespace {

struct PlayArguments {
    std::string source, bundle;
    bool keepTime = false;
    std::set<std::string> watched;  // what packing the file read
};

// None for a bundle's own launch; exits on arguments it cannot use.
std::optional<PlayArguments> playArguments(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--play") != 0) return std::nullopt;
    PlayArguments out;
    bool understood = true;
    for (int i = 1; i < argc && understood; ++i) {
        std::string arg = argv[i];
        if (arg == "--play" && i + 1 < argc) out.source = argv[++i];
        else if (arg == "--bundle" && i + 1 < argc) out.bundle = argv[++i];
        else if (arg == "--keep-time") out.keepTime = true;
        else if (arg == "--watch" && i + 1 < argc) out.watched.insert(argv[++i]);
        else understood = false;
    }
    if (!understood || out.source.empty() || out.bundle.empty()) {
        foundation::log("usage: ovrelia-runner --play FILE --bundle BUNDLE [--keep-time] [--watch FILE]...");
        std::exit(2);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    auto play = playArguments(argc, argv);
    std::optional<foundation::Bundle> playBundle;
    if (play) playBundle = foundation::Bundle::atPath(play->bundle);
    const foundation::Bundle& bundle = playBundle ? *playBundle : foundation::Bundle::main();
    std::string name = play ? foundation::lastPathComponent(play->source) : foundation::lastPathComponent(bundle.executablePath());
    foundation::setLogName(name);
    // Before anything loads: plug-ins come from the bundle alone.
    HostAdjustments::install(bundle.builtInPlugInsPath());
    std::string identifier = bundle.bundleIdentifier();
    std::string preferences = foundation::UserDefaults::pathForIdentifier(identifier.empty() ? name : identifier);
    foundation::UserDefaults defaults(preferences);

    std::string error;
    auto app = platform::gtk::createApplication(name, bundle.pathForResource("MainMenu", "ui").value_or(""), defaults,
                                                &error);
    if (!app) {
        foundation::log("cannot open the display: " + error);
        return 1;
    }
    std::unique_ptr<PlaySession> session;
    if (play) {
        session = std::make_unique<PlaySession>(*app, play->source, play->keepTime,
                                                std::set<std::string>{bundle.bundlePath(), preferences}, play->watched);
        session->recordReads();
    }
    // A played file finds what it names beside itself, as `render` does.
    composition::EngineCompositionFactory factory(
        {play ? foundation::parentPath(foundation::absolutePath(play->source)) : bundle.resourcePath()});
    // Lives until the process ends; nothing is torn down before that.
    auto* controller = new RunnerController({*app, bundle, factory, engineRendererFactory(), defaults});
    controller->awakeFromNib();
    if (session && !controller->startUpFailed()) session->start(*controller);
    int status = app->run();
    // A service manager must see that the bundle could not play.
    if (controller->startUpFailed() || controller->pictureFroze()) status = 1;
    // The frame loop must not run while the process winds down.
    if (platform::DisplayLink* link = controller->displayLink()) link->stop();
    defaults.synchronize();
    std::exit(status);
}
