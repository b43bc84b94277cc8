/*
 * Registers a "Logic" patch that applies one of six boolean operations, chosen by index, to two
 * boolean inputs and writes the result to its single output. The index is clamped before it is
 * cast to Operation, and apply evaluates the chosen case.
 */
#include <algorithm>

#include "composition/Patch.h"
#include "composition/Registry.h"
#include "composition/patches/BuiltIns.h"

namespace ov::composition {

namespace {

// The order must match the "operation" menu items, because execute casts the port index straight
// to Operation.
enum class Operation { And, Or, Xor, Not, Nand, Nor };

const PortDeclaration kInputs[] = {
    {.key = "operation",
     .type = PortType::Index,
     .name = "Operation",
     .maximum = 5.0,
     .menuItems = {"AND", "OR", "XOR", "NOT", "NAND", "NOR"}},
    {.key = "value1", .type = PortType::Boolean, .name = "Value 1"},
    {.key = "value2", .type = PortType::Boolean, .name = "Value 2"},
};

const PortDeclaration kOutputs[] = {
    {.key = "result", .type = PortType::Boolean, .name = "Result"},
};

bool apply(Operation operation, bool a, bool b) {
    switch (operation) {
    case Operation::And: return a && b;
    case Operation::Or: return a || b;
    case Operation::Xor: return a != b;
    // NOT reads only value1, and value2 is ignored.
    case Operation::Not: return !a;
    case Operation::Nand: return !(a && b);
    case Operation::Nor: return !(a || b);
    }
    // Reached only for an Operation value outside the listed enumerators.
    return false;
}

class LogicPatch : public Patch {
public:
    explicit LogicPatch(std::string identifier) : Patch("Logic", std::move(identifier), ExecutionMode::Processor) {
        addInputs(kInputs);
        addOutputs(kOutputs);
    }

protected:
    bool execute(RenderState&) override {
        // Indices above 5 fall back to NOR, the last operation.
        auto operation = static_cast<Operation>(std::min<std::int64_t>(input("operation")->index(), 5));
        output("result")->setValue(apply(operation, input("value1")->boolean(), input("value2")->boolean()));
        return true;
    }
};

}  // namespace

void registerLogicPatch(PatchRegistrar& registrar) {
    registrar.registerPatchClass("Logic", "a boolean operation on one or two values",
                                 [](const PatchContext& c, std::string&) -> std::unique_ptr<Patch> {
                                     return std::make_unique<LogicPatch>(c.identifier);
                                 });
}

}  // namespace ov::composition
