/*
 * Registers a "Mouse" patch that reads the runtime arguments and the current event on each run and
 * spreads them over fourteen outputs. The location argument sets x and y. Button states are
 * written only on their own down, drag and up events. Scroll, magnification, rotation and swipe
 * are rewritten on every run, with 0 when this frame's event is not of their kind. Modifier flags,
 * pressure and tilt are written only by events that carry them.
 */
#include "composition/Patch.h"
#include "composition/Registry.h"
#include "composition/patches/BuiltIns.h"

namespace ov::composition {

namespace {

namespace EventType = foundation::EventType;

// Button outputs are written only by matching down, drag or up events; other events leave them
// untouched.
const PortDeclaration kOutputs[] = {
    {.key = "x", .type = PortType::Number, .name = "X Position"},
    {.key = "y", .type = PortType::Number, .name = "Y Position"},
    {.key = "leftButton", .type = PortType::Boolean, .name = "Left Button"},
    {.key = "rightButton", .type = PortType::Boolean, .name = "Right Button"},
    {.key = "scrollX", .type = PortType::Number, .name = "Scroll X"},
    {.key = "scrollY", .type = PortType::Number, .name = "Scroll Y"},
    // Held from the latest event that carries them.
    {.key = "modifierFlags", .type = PortType::Index, .name = "Modifier Flags"},
    {.key = "pressure", .type = PortType::Number, .name = "Pressure"},
    {.key = "tiltX", .type = PortType::Number, .name = "Tilt X"},
    {.key = "tiltY", .type = PortType::Number, .name = "Tilt Y"},
    // This frame's gesture; 0 in frames without one.
    {.key = "magnification", .type = PortType::Number, .name = "Magnification"},
    {.key = "rotation", .type = PortType::Number, .name = "Rotation"},
    {.key = "swipeX", .type = PortType::Number, .name = "Swipe X"},
    {.key = "swipeY", .type = PortType::Number, .name = "Swipe Y"},
};

// Pointer events: they carry a pressure, and a pen's tilt.
bool isPointer(int type) {
    // Only these event types update pressure and tilt in execute.
    switch (type) {
    case EventType::LeftMouseDown:
    case EventType::LeftMouseUp:
    case EventType::RightMouseDown:
    case EventType::RightMouseUp:
    case EventType::OtherMouseDown:
    case EventType::OtherMouseUp:
    case EventType::MouseMoved:
    case EventType::LeftMouseDragged:
    case EventType::RightMouseDragged:
    case EventType::OtherMouseDragged:
    case EventType::TabletPoint: return true;
    default: return false;
    }
}

// Runs every frame: the arguments change without any input changing.
class MousePatch : public Patch {
public:
    explicit MousePatch(std::string identifier)
        : Patch("Mouse", std::move(identifier), ExecutionMode::Processor, true) {
        addOutputs(kOutputs);
    }

protected:
    bool execute(RenderState& state) override {
        // The static empty dictionary gives the reference below something to bind to when
        // state.arguments is null, so the lookups simply find nothing.
        static const foundation::Dictionary kNoArguments;
        const foundation::Dictionary& arguments = state.arguments ? *state.arguments : kNoArguments;
        if (const foundation::Value* location = arguments.find(QCRuntimeMouseLocationKey)) {
            if (auto p = location->point()) {
                // The location is mapped from 0..1 to -1..1, and y is then scaled by the aspect.
                // For example, a point at (0.75, 0.25) gives x = 0.5 and y = -0.5 × aspect.
                output("x")->setValue(2 * p->x - 1);
                output("y")->setValue((2 * p->y - 1) * state.aspect());
            }
        }
        foundation::EventRef event;
        if (const foundation::Value* v = arguments.find(QCRuntimeEventKey)) event = v->event();
        // Here 0 stands for no event. Every branch below that reads event fields is selected by a
        // specific event type.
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
        // Scroll deltas are zeroed in every frame whose event is not a scroll, so a scroll shows
        // for one run only.
        bool scroll = type == EventType::ScrollWheel;
        output("scrollX")->setValue(scroll ? event->deltaX : 0.0);
        output("scrollY")->setValue(scroll ? event->deltaY : 0.0);
        // Tablet proximity events do not update the modifier flags; all other events do.
        if (event && type != EventType::TabletProximity) {
            output("modifierFlags")->setValue(static_cast<std::int64_t>(event->modifierFlags));
        }
        if (isPointer(type)) {
            output("pressure")->setValue(event->pressure);
            output("tiltX")->setValue(event->tiltX);
            output("tiltY")->setValue(event->tiltY);
        }
        // Gestures last one frame: magnification and rotation drop back to 0 unless this run's
        // event is that gesture.
        output("magnification")->setValue(type == EventType::Magnify ? event->magnification : 0.0);
        output("rotation")->setValue(type == EventType::Rotate ? event->rotation : 0.0);
        bool swipe = type == EventType::Swipe;
        output("swipeX")->setValue(swipe ? event->deltaX : 0.0);
        output("swipeY")->setValue(swipe ? event->deltaY : 0.0);
        return true;
    }
};

}  // namespace

void registerMousePatch(PatchRegistrar& registrar) {
    registrar.registerPatchClass("Mouse", "the mouse position, buttons, scroll wheel, modifiers, pen and gestures",
                                 [](const PatchContext& c, std::string&) -> std::unique_ptr<Patch> {
                                     return std::make_unique<MousePatch>(c.identifier);
                                 });
}

}  // namespace ov::composition
