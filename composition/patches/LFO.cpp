/*
 * Registers an "LFO" patch that turns the render time into a position within a repeating period
 * and outputs a scaled, offset wave sampled at that position. The constructor declares the six
 * inputs and one output from the tables below. On each run, execute reads the period and phase to
 * find the position, clamps the wave index, asks waveAt for a value in -1..1, and writes offset +
 * amplitude × value to "value".
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "composition/Patch.h"
#include "composition/Registry.h"
#include "composition/patches/BuiltIns.h"

namespace ov::composition {

namespace {

// The enumerator order must match the "type" menu items, because execute casts the port's index
// straight to Wave.
enum class Wave { Sine, Cosine, Triangle, Square, SawtoothUp, SawtoothDown, Pulse };

// The "type" maximum of 6 is the index of Pulse, the last Wave.
const PortDeclaration kInputs[] = {
    {.key = "type",
     .type = PortType::Index,
     .name = "Type",
     .maximum = 6.0,
     .menuItems = {"Sine", "Cosine", "Triangle", "Square", "Sawtooth Up", "Sawtooth Down", "Pulse"}},
    {.key = "period", .type = PortType::Number, .name = "Period", .defaultValue = 1.0, .minimum = 0.0},
    {.key = "phase", .type = PortType::Number, .name = "Phase", .minimum = 0.0, .maximum = 1.0},
    {.key = "amplitude", .type = PortType::Number, .name = "Amplitude", .defaultValue = 0.5},
    {.key = "offset", .type = PortType::Number, .name = "Offset", .defaultValue = 0.5},
    {.key = "pulseWidth", .type = PortType::Number, .name = "Pulse Width", .defaultValue = 0.5, .minimum = 0.0,
     .maximum = 1.0},
};

const PortDeclaration kOutputs[] = {
    {.key = "value", .type = PortType::Number, .name = "Result"},
};

// `p` is the position in the period, 0..1; the result spans -1..1. The
// triangle follows the sine: rising through 0 at the start of the period.
double waveAt(Wave wave, double p, double pulseWidth) {
    switch (wave) {
    case Wave::Sine: return std::sin(2 * std::numbers::pi * p);
    case Wave::Cosine: return std::cos(2 * std::numbers::pi * p);
    // The pieces join without jumps: p = 0.25 gives 1, p = 0.5 gives 0, and p = 0.75 gives -1 from
    // both the middle and the last branch.
    case Wave::Triangle:
        if (p < 0.25) return 4 * p;
        if (p < 0.75) return 2 - 4 * p;
        return 4 * p - 4;
    case Wave::Square: return p < 0.5 ? 1 : -1;
    case Wave::SawtoothUp: return 2 * p - 1;
    case Wave::SawtoothDown: return 1 - 2 * p;
    // A pulseWidth of 0 gives -1 over the whole period, and a pulseWidth of 1 gives +1.
    case Wave::Pulse: return p < pulseWidth ? 1 : -1;
    }
    // Reached only for a Wave value outside the listed enumerators.
    return 0;
}

class LFOPatch : public Patch {
public:
    explicit LFOPatch(std::string identifier) : Patch("LFO", std::move(identifier), ExecutionMode::Processor, true) {
        addInputs(kInputs);
        addOutputs(kOutputs);
    }

protected:
    bool execute(RenderState& state) override {
        double period = input("period")->number();
        double offset = input("offset")->number();
        // A period of zero, a negative period or NaN fails `period > 0`, so the wave is skipped
        // and the output holds the plain offset, with no division by zero.
        if (!(period > 0) || !std::isfinite(state.time)) {
            output("value")->setValue(offset);
            return true;
        }
        // Phase is added in whole cycles. For example, time 2.5, period 1 and phase 0.25 give
        // cycles 2.75 and p 0.75.
        double cycles = state.time / period + input("phase")->number();
        // Subtracting floor keeps p in [0, 1) even for negative cycles: -0.3 gives -0.3 - (-1) =
        // 0.7.
        double p = cycles - std::floor(cycles);
        auto wave = static_cast<Wave>(std::min<std::int64_t>(input("type")->index(), static_cast<int>(Wave::Pulse)));
        double value = waveAt(wave, p, input("pulseWidth")->number());
        // With the default amplitude 0.5 and offset 0.5, the -1..1 wave maps to 0..1.
        output("value")->setValue(offset + input("amplitude")->number() * value);
        return true;
    }
};

}  // namespace

void registerLFOPatch(PatchRegistrar& registrar) {
    registrar.registerPatchClass("LFO", "a low-frequency oscillator: a periodic wave over time",
                                 [](const PatchContext& c, std::string&) -> std::unique_ptr<Patch> {
                                     return std::make_unique<LFOPatch>(c.identifier);
                                 });
}

}  // namespace ov::composition
