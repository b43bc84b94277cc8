// The runner's process entry: finds its bundle, opens the display, and hands
// over to RunnerController, whose awakeFromNib sets everything up.

#include <cstdlib>
#include <memory>

#include "composition/Composition.h"
#include "controller/RunnerController.h"
#include "entry/HostAdjustments.h"
#include "foundation/Bundle.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/UserDefaults.h"
#include "platform/gtk/GtkPlatform.h"

using namespace ov;

int main() {
    const foundation::Bundle& bundle = foundation::Bundle::main();
    std::string name = foundation::lastPathComponent(bundle.executablePath());
    foundation::setLogName(name);
    // Before anything loads: plug-ins come from the bundle alone.
    HostAdjustments::install(bundle.builtInPlugInsPath());
    std::string identifier = bundle.bundleIdentifier();
    foundation::UserDefaults defaults(foundation::UserDefaults::pathForIdentifier(identifier.empty() ? name : identifier));

    std::string error;
    auto app = platform::gtk::createApplication(name, bundle.pathForResource("MainMenu", "ui").value_or(""), defaults,
                                                &error);
    if (!app) {
        foundation::log("cannot open the display: " + error);
        return 1;
    }
    composition::EngineCompositionFactory factory({bundle.resourcePath()});
    // Lives until the process ends; nothing is torn down before that.
    auto* controller = new RunnerController({*app, bundle, factory, engineRendererFactory(), defaults});
    controller->awakeFromNib();
    int status = app->run();
    // A service manager must see that the bundle could not play.
    if (controller->startUpFailed()) status = 1;
    // The frame loop must not run while the process winds down.
    if (platform::DisplayLink* link = controller->displayLink()) link->stop();
    defaults.synchronize();
    std::exit(status);
}
