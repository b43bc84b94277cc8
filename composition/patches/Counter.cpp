/*
 * Counts up on each false-to-true change of the increment input, counts down on each such change
 * of decrement, and returns to zero on each such change of reset, then outputs the total as a
 * number. The patch stores the previous level of each input in its own flag. On every execute,
 * rose compares that flag with the current level. registerCounterPatch adds the patch class to a
 * registrar under the name Counter.
 */
#include <cstdint>

#include "composition/Patch.h"
#include "composition/Registry.h"
#include "composition/patches/BuiltIns.h"

namespace ov::composition {

namespace {

const PortDeclaration kInputs[] = {
    {.key = "increment", .type = PortType::Boolean, .name = "Increment"},
    {.key = "decrement", .type = PortType::Boolean, .name = "Decrement"},
    {.key = "reset", .type = PortType::Boolean, .name = "Reset"},
};

const PortDeclaration kOutputs[] = {
    {.key = "count", .type = PortType::Number, .name = "Count"},
};

// Acts on rising edges only; edges are seen as inputs change, so running
// only then (as a processor does) misses none.
class CounterPatch : public Patch {
public:
    explicit CounterPatch(std::string identifier)
        : Patch("Counter", std::move(identifier), ExecutionMode::Processor) {
        addInputs(kInputs);
        addOutputs(kOutputs);
    }

protected:
    bool execute(RenderState&) override {
        bool up = rose(input("increment")->boolean(), increment_);
        bool down = rose(input("decrement")->boolean(), decrement_);
        // Both rose calls above run before this check, so their flags follow the inputs even on a
        // reset frame. An increment that rises on the same frame as reset is therefore not counted
        // one frame later. Reset wins over a simultaneous increment or decrement.
        if (rose(input("reset")->boolean(), reset_)) {
            count_ = 0;
        } else {
            // Example: increment rising while decrement stays high gives +1, and both rising on
            // the same frame give 0.
            count_ += (up ? 1 : 0) - (down ? 1 : 0);
        }
        output("count")->setValue(static_cast<double>(count_));
        return true;
    }

private:
    // Returns true only for a false-to-true change and always stores the current level in before,
    // so a level held over many frames counts once.
    static bool rose(bool now, bool& before) {
        bool edge = now && !before;
        before = now;
        return edge;
    }

    // Signed 64-bit, so repeated decrements go below zero; it is converted to double only when
    // written to the output.
    std::int64_t count_ = 0;
    bool increment_ = false, decrement_ = false, reset_ = false;
};

}  // namespace

void registerCounterPatch(PatchRegistrar& registrar) {
    registrar.registerPatchClass("Counter", "counts rising edges up and down",
                                 [](const PatchContext& c, std::string&) -> std::unique_ptr<Patch> {
                                     return std::make_unique<CounterPatch>(c.identifier);
                                 });
}

}  // namespace ov::composition
