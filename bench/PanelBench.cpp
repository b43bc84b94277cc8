// Opening the parameter panel of a composition with 60 inputs, under Xvfb
// with openbox: from building the view to the panel's first paint. Several
// runs; prints the figures, asserts nothing.

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "foundation/UserDefaults.h"
#include "platform/gtk/ApplicationGtk.h"
#include "platform/gtk/GtkPlatform.h"
#include "platform/gtk/ParameterViewGtk.h"
#include "support/TestSupport.h"
#include "support/XvfbSession.h"

using namespace std::chrono;
using namespace ov;

namespace {

// Sixty inputs of every kind the panel edits.
struct Inputs : platform::ParameterSource, platform::ParameterViewDelegate {
    // Keys are k0 to k59; parameterAttributes reads the number after the first character, so every
    // key must be one letter followed by digits.
    std::vector<std::string> keys;
    std::vector<std::string> parameterKeys() const override { return keys; }
    foundation::Dictionary parameterAttributes(const std::string& key) const override {
        static const char* kinds[] = {"number", "boolean", "string", "color", "index", "image"};
        // The kind cycles with the key's number: k13 gives 13 % 6 = 1, boolean, so each of the six
        // kinds gets ten of the sixty keys.
        std::string kind = kinds[std::stoi(key.substr(1)) % 6];
        foundation::Dictionary d{{"type", kind}, {"name", "Input " + key}};
        if (kind == "number") {
            d.set("min", 0.0);
            d.set("max", 1.0);
        }
        // Only numbers get a 0 to 1 range, and only index inputs a three-item menu.
        if (kind == "index") d.set("menuItems", foundation::Array{"one", "two", "three"});
        return d;
    }
    // Values are empty, edits are ignored and every parameter is offered for display.
    foundation::Value parameterValue(const std::string&) const override { return {}; }
    void setParameterValue(const std::string&, const foundation::Value&) override {}
    bool parameterViewShouldDisplayParameter(const std::string&, const foundation::Dictionary&) override { return true; }
    void parameterViewDidChangeParameter(const std::string&) override {}
};

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    if (!test::XvfbSession::installed()) {
        std::puts("Xvfb is not installed");
        return 1;
    }
    test::XvfbSession display;
    test::TempDir home;
    foundation::UserDefaults defaults(home.file("prefs.plist"));
    std::string error;
    auto app = platform::gtk::createApplication("PanelBench", "", defaults, &error);
    if (!app) {
        std::printf("no application: %s\n", error.c_str());
        return 1;
    }
    Inputs inputs;
    for (int i = 0; i < 60; ++i) inputs.keys.push_back("k" + std::to_string(i));
    std::vector<double> built, painted;
    for (int run = 0; run < runs; ++run) {
        // The built time covers making the view, its window and placing it; the paint time counts
        // from the same start.
        auto start = steady_clock::now();
        platform::gtk::ParameterViewGtk view(inputs, inputs);
        auto panel = app->createWindow({{100, 100}, {300, 400}},
                                       platform::kTitledWindowMask | platform::kClosableWindowMask, true);
        view.placeIn(*panel);
        built.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
        bool drawn = false;
        // Connected after the default handler, the callback sets drawn once the view has painted;
        // the unary plus turns the captureless lambda into a function pointer for G_CALLBACK.
        gulong handler = g_signal_connect_after(view.widget(), "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, bool* d) -> gboolean {
                                                    *d = true;
                                                    return FALSE;
                                                }), &drawn);
        // The loop below spins the GTK main loop without blocking until the first paint or 5 s; a
        // run with no paint records -1, which sorts first.
        panel->makeKeyAndOrderFront();
        while (!drawn && steady_clock::now() - start < 5s) gtk_main_iteration_do(FALSE);
        painted.push_back(drawn ? duration<double, std::milli>(steady_clock::now() - start).count() : -1);
        // The handler holds the address of this run's drawn, so it is disconnected before the run
        // ends.
        g_signal_handler_disconnect(view.widget(), handler);
        std::printf("run %d: built in %.1f ms, first paint after %.1f ms\n", run + 1, built.back(), painted.back());
    }
    std::sort(built.begin(), built.end());
    std::sort(painted.begin(), painted.end());
    // The median is element size/2 of the sorted figures, the upper of the two middle ones for an
    // even count: with 10 runs, the sixth smallest.
    std::printf("60 inputs: view built median %.1f ms; first paint median %.1f ms (min %.1f, max %.1f) over %d runs\n",
                built[built.size() / 2], painted[painted.size() / 2], painted.front(), painted.back(), runs);
    return 0;
}
