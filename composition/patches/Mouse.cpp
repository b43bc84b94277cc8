#include "composition/Patch.h"
#include "composition/Registry.h"
#include "composition/patches/BuiltIns.h"

namespace ov::composition {

namespace {

namespace EventType = foundation::EventType;

const PortDeclaration kOutputs[] = {
    {.key = "x", .type = PortType::Number, .name = "X Position"},
    {.key = "y", .type = PortType::Number, .name = "Y Position"},
    {.key = "leftButton", .type = PortType::Boolean, .name = "Left Button"},
    {.key = "rightButton", .type = PortType::Boolean, .name = "Right Button"},
    {.key = "scrollX", .type = PortType::Number, .name = "Scroll X"},
    {.key = "scrollY", .type = PortType::Number, .name = "Scroll Y"},
};

// Runs every frame: the arguments change without any input changing.
class MousePatch : public Patch {
public:
    explicit MousePatch(std::string identifier)
        : Patch("Mouse", std::move(identifier), ExecutionMode::Processor, true) {
        addOutputs(kOutputs);
    }

protected:
    bool execute(RenderState& state) override {
        static const foundation::Dictionary kNoArguments;
        const foundation::Dictionary& arguments = state.arguments ? *state.arguments : kNoArguments;
        if (const foundation::Value* location = arguments.find(QCRuntimeMouseLocationKey)) {
            if (auto p = location->point()) {
                output("x")->setValue(2 * p->x - 1);
                output("y")->setValue((2 * p->y - 1) * state.aspect());
            }
        }
        foundation::EventRef event;
        if (const foundation::Value* v = arguments.find(QCRuntimeEventKey)) event = v->event();
        int type = event ? event->type : 0;
        // A drag proves the button is down even when its press went unseen.
        switch (type) {
        case EventType::LeftMouseDown:
        case EventType::LeftMouseDragged: output("leftButton")->setValue(true); break;
        case EventType::LeftMouseUp: output("leftButton")->setValue(false); break;
        case EventType::RightMouseDown:
        case EventType::RightMouseDragged: output("rightButton")->setValue(true); break;
        case EventType::RightMouseUp: output("rightButton")->setValue(false); break;
        default: break;
        }
        bool scroll = type == EventType::ScrollWheel;
        output("scrollX")->setValue(scroll ? event->deltaX : 0.0);
        output("scrollY")->setValue(scroll ? event->deltaY : 0.0);
        return true;
    }
};

}  // namespace

void registerMousePatch(PatchRegistrar& registrar) {
    registrar.registerPatchClass("Mouse", "the mouse position, buttons and scroll wheel",
                                 [](const PatchContext& c, std::string&) -> std::unique_ptr<Patch> {
                                     return std::make_unique<MousePatch>(c.identifier);
                                 });
}

}  // namespace ov::composition
