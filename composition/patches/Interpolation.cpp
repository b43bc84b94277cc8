/*
 * Computes a value that moves from Start to End as render time advances over Duration, optionally
 * repeating or mirroring, and shaped by an easing curve. progress turns the time into a 0..1
 * position for the chosen repeat mode, eased reshapes that position, and execute blends the two
 * end values by the result. menuChoice clamps a menu index above the last item to that last item.
 */
#include <algorithm>
#include <cmath>

#include "composition/Patch.h"
#include "composition/Registry.h"
#include "composition/patches/BuiltIns.h"

namespace ov::composition {

namespace {

enum class Repeat { None, Loop, MirroredLoop };
enum class Curve { Linear, EaseIn, EaseOut, EaseInOut };

const PortDeclaration kInputs[] = {
    {.key = "start", .type = PortType::Number, .name = "Start Value"},
    {.key = "end", .type = PortType::Number, .name = "End Value", .defaultValue = 1.0},
    {.key = "duration", .type = PortType::Number, .name = "Duration", .defaultValue = 1.0, .minimum = 0.0},
    {.key = "repeat",
     .type = PortType::Index,
     .name = "Repeat Mode",
     .maximum = 2.0,
     .menuItems = {"None", "Loop", "Mirrored Loop"}},
    {.key = "curve",
     .type = PortType::Index,
     .name = "Interpolation",
     .maximum = 3.0,
     .menuItems = {"Linear", "Ease In", "Ease Out", "Ease In Out"}},
};

const PortDeclaration kOutputs[] = {
    {.key = "value", .type = PortType::Number, .name = "Result"},
};

// Where in the ramp `time` falls, 0..1.
double progress(Repeat repeat, double time, double duration) {
    // Example with duration 2 and time 3: t is 1.5, so None returns 1 and Loop returns 0.5.
    // MirroredLoop computes u as 1.5 and returns 0.5 on the way back. Under Loop, negative times
    // wrap forward, so -0.5 becomes 0.5.
    double t = time / duration;
    switch (repeat) {
    case Repeat::None: return std::clamp(t, 0.0, 1.0);
    case Repeat::Loop: return t - std::floor(t);
    case Repeat::MirroredLoop: {
        double u = (t / 2 - std::floor(t / 2)) * 2;
        return u <= 1 ? u : 2 - u;
    }
    }
    return t;
}

double eased(Curve curve, double t) {
    switch (curve) {
    case Curve::Linear: return t;
    case Curve::EaseIn: return t * t;
    case Curve::EaseOut: return 1 - (1 - t) * (1 - t);
    // Both halves meet at t 0.5 with value 0.5, so the curve has no jump.
    case Curve::EaseInOut: return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
    }
    return t;
}

template <typename E>
E menuChoice(const InputPort& port, E last) {
    // Example: index 7 on the curve menu becomes 3, which is EaseInOut.
    return static_cast<E>(std::min<std::int64_t>(port.index(), static_cast<std::int64_t>(last)));
}

class InterpolationPatch : public Patch {
public:
    explicit InterpolationPatch(std::string identifier)
        : Patch("Interpolation", std::move(identifier), ExecutionMode::Processor, true) {
        addInputs(kInputs);
        addOutputs(kOutputs);
    }

protected:
    bool execute(RenderState& state) override {
        double start = input("start")->number();
        double end = input("end")->number();
        double duration = input("duration")->number();
        // Without a duration the ramp is over before it starts.
        double t = duration > 0 && std::isfinite(state.time)
                       ? progress(menuChoice(*input("repeat"), Repeat::MirroredLoop), state.time, duration)
                       : 1.0;
        // Example: start 0, end 10, t 0.5 with EaseIn gives 0 + 10 × 0.25 = 2.5.
        output("value")->setValue(start + (end - start) * eased(menuChoice(*input("curve"), Curve::EaseInOut), t));
        return true;
    }
};

}  // namespace

void registerInterpolationPatch(PatchRegistrar& registrar) {
    registrar.registerPatchClass("Interpolation", "moves from a start value to an end value over a duration",
                                 [](const PatchContext& c, std::string&) -> std::unique_ptr<Patch> {
                                     return std::make_unique<InterpolationPatch>(c.identifier);
                                 });
}

}  // namespace ov::composition
