// Composition files: the property list, the patch graph it describes (Lua
// sources and expressions compile while the tree is built), then a few
// frames drawn headless with published inputs set from the file's defaults
// and a mouse event, so scripts, expressions and iterators run too.

#include <cstdlib>
#include <memory>
#include <string>

#include "composition/Composition.h"
#include "composition/HeadlessContext.h"
#include "composition/Renderer.h"
#include "composition/Types.h"
#include "foundation/Files.h"
#include "fuzz/FuzzTarget.h"
#include "support/TestSupport.h"

using namespace ov;
using foundation::Dictionary;
using foundation::Value;

namespace {

struct Fixture {
    test::TempDir folder;
    std::unique_ptr<composition::HeadlessContext> context;
    Fixture() {
        // Files a composition may name: one image, one script.
        test::writeText(folder.file("a.txt"), "text");
        std::string error;
        context = composition::HeadlessContext::create(32, 32, &error);
        if (!context) {
            std::fprintf(stderr, "fuzz: no headless OpenGL (%s); loading only\n", error.c_str());
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    auto report = composition::Composition::load(fuzz::bytes(data, size), {fixture.folder.path()});
    if (!report.composition) {
        if (report.errors.empty()) fuzz::fail("refused without a reason");
        return 0;
    }
    std::vector<std::string> errors;
    auto tree = report.composition->instantiate(&errors);
    if (!tree) return 0;
    if (!fixture.context) return 0;
    auto renderer = composition::Renderer::create(*fixture.context, {}, nullptr, report.composition);
    if (!renderer) return 0;
    // Every input set once to a value of another kind: conversions must cope.
    for (const auto& key : renderer->inputKeys()) {
        renderer->setValueForInputKey(Value(0.75), key);
        renderer->setValueForInputKey(Value("1"), key);
    }
    auto event = std::make_shared<foundation::Event>();
    event->type = foundation::EventType::LeftMouseDown;
    event->locationInWindow = {8, 8};
    Dictionary arguments;
    arguments.set(composition::QCRuntimeEventKey, Value(foundation::EventRef(event)));
    arguments.set(composition::QCRuntimeMouseLocationKey, Value(foundation::Point{0.5, 0.5}));
    renderer->renderAtTime(0, {});
    renderer->renderAtTime(1.0 / 60, arguments);
    renderer->renderAtTime(2.5, {});
    for (const auto& key : renderer->outputKeys()) (void)renderer->valueForOutputKey(key);
    (void)renderer->errors();
    return 0;
}
