#include <algorithm>

#include "composition/Patch.h"
#include "composition/Registry.h"
#include "composition/patches/BuiltIns.h"

namespace ov::composition {

namespace {

namespace EventType = foundation::EventType;
using foundation::Dictionary;
using foundation::Value;

const PortDeclaration kOutputs[] = {
    {.key = "count", .type = PortType::Index, .name = "Touch Count"},
    // An array of {id, x, y}, oldest touch first, in drawing units.
    {.key = "touches", .type = PortType::Structure, .name = "Touches"},
};

// The touches on the view now: each from its begin to its end or cancel,
// at its latest place. Runs every frame, as the mouse does.
class TouchesPatch : public Patch {
public:
    explicit TouchesPatch(std::string identifier)
        : Patch("Touches", std::move(identifier), ExecutionMode::Processor, true) {
        addOutputs(kOutputs);
    }

protected:
    bool execute(RenderState& state) override {
        const Value* v = state.arguments ? state.arguments->find(QCRuntimeEventKey) : nullptr;
        foundation::EventRef event = v ? v->event() : nullptr;
        if (!event) return true;
        int type = event->type;
        if (type != EventType::TouchBegan && type != EventType::TouchMoved && type != EventType::TouchEnded &&
            type != EventType::TouchCancelled)
            return true;
        auto held = std::find_if(touches_.begin(), touches_.end(),
                                 [&](const Touch& t) { return t.identity == event->touchIdentity; });
        // Positions arrive in the view's points, y up; the drawing spans
        // x -1..1 and y -aspect..aspect over the same view.
        double width = state.width > 0 ? state.width : 1, height = state.height > 0 ? state.height : 1;
        foundation::Point place{2 * event->locationInWindow.x / width - 1,
                                (2 * event->locationInWindow.y / height - 1) * state.aspect()};
        if (type == EventType::TouchEnded || type == EventType::TouchCancelled) {
            if (held != touches_.end()) touches_.erase(held);
        } else if (held != touches_.end()) {
            held->place = place;
        } else {
            touches_.push_back({event->touchIdentity, nextId_++, place});
        }
        foundation::Array list;
        for (const auto& t : touches_) {
            Dictionary touch;
            touch.set("id", static_cast<std::int64_t>(t.id));
            touch.set("x", t.place.x);
            touch.set("y", t.place.y);
            list.append(touch);
        }
        output("count")->setValue(static_cast<std::int64_t>(touches_.size()));
        output("touches")->setValue(list);
        return true;
    }

private:
    struct Touch {
        std::uint64_t identity;  // the platform's, reused after the touch ends
        std::uint64_t id;        // ours: counts up, never reused
        foundation::Point place;
    };
    std::vector<Touch> touches_;
    std::uint64_t nextId_ = 1;
};

}  // namespace

void registerTouchesPatch(PatchRegistrar& registrar) {
    registrar.registerPatchClass("Touches", "the touches on the view: how many, and where",
                                 [](const PatchContext& c, std::string&) -> std::unique_ptr<Patch> {
                                     return std::make_unique<TouchesPatch>(c.identifier);
                                 });
}

}  // namespace ov::composition
