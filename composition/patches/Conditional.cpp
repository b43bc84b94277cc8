/*
 * Registers the Conditional patch, a processor that compares value 1 with value 2 under a chosen
 * test and writes the boolean result. The test input indexes the Test enumeration, whose order
 * matches the menu items, and passes applies one shared tolerance to every test.
 */
#include <algorithm>
#include <cmath>

#include "composition/Patch.h"
#include "composition/Registry.h"
#include "composition/patches/BuiltIns.h"

namespace ov::composition {

namespace {

enum class Test { Equal, NotEqual, Greater, Lower, GreaterOrEqual, LowerOrEqual };

const PortDeclaration kInputs[] = {
    {.key = "value1", .type = PortType::Number, .name = "Value 1"},
    {.key = "test",
     .type = PortType::Index,
     .name = "Test",
     .maximum = 5.0,
     .menuItems = {"Is Equal", "Is Not Equal", "Is Greater Than", "Is Lower Than", "Is Greater Or Equal",
                   "Is Lower Or Equal"}},
    {.key = "value2", .type = PortType::Number, .name = "Value 2"},
    {.key = "tolerance", .type = PortType::Number, .name = "Tolerance", .minimum = 0.0},
};

const PortDeclaration kOutputs[] = {
    {.key = "result", .type = PortType::Boolean, .name = "Result"},
};

// Values within the tolerance count as equal in every test, so "greater"
// always means "greater and not equal" and the six tests stay consistent.
bool passes(Test test, double a, double b, double tolerance) {
    // With tolerance 0.1, the values 1.0 and 1.05 count as equal, so Greater is false and
    // GreaterOrEqual is true.
    bool equal = std::fabs(a - b) <= tolerance;
    switch (test) {
    case Test::Equal: return equal;
    case Test::NotEqual: return !equal;
    case Test::Greater: return !equal && a > b;
    case Test::Lower: return !equal && a < b;
    case Test::GreaterOrEqual: return equal || a > b;
    case Test::LowerOrEqual: return equal || a < b;
    }
    // Reached only for a value outside the enumeration.
    return false;
}

class ConditionalPatch : public Patch {
public:
    explicit ConditionalPatch(std::string identifier)
        : Patch("Conditional", std::move(identifier), ExecutionMode::Processor) {
        addInputs(kInputs);
        addOutputs(kOutputs);
    }

protected:
    bool execute(RenderState&) override {
        // Index values never go below 0, so clamping the top alone keeps the cast inside the
        // enumeration; 7 becomes 5, which is Is Lower Or Equal.
        auto test = static_cast<Test>(std::min<std::int64_t>(input("test")->index(), 5));
        // The tolerance's absolute value is used, so a negative tolerance acts like the positive
        // one.
        output("result")->setValue(
            passes(test, input("value1")->number(), input("value2")->number(), std::fabs(input("tolerance")->number())));
        return true;
    }
};

}  // namespace

void registerConditionalPatch(PatchRegistrar& registrar) {
    registrar.registerPatchClass("Conditional", "compares two numbers",
                                 [](const PatchContext& c, std::string&) -> std::unique_ptr<Patch> {
                                     return std::make_unique<ConditionalPatch>(c.identifier);
                                 });
}

}  // namespace ov::composition
