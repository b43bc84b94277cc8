// An example patch plug-in: the smallest thing that registers a patch class
// from outside the engine. Authors copy it to start their own.

#include "composition/Patch.h"
#include "composition/Registry.h"

namespace {

using namespace ov::composition;

const PortDeclaration kInputs[] = {
    {.key = "value", .type = PortType::Number, .name = "Value"},
    {.key = "factor", .type = PortType::Number, .name = "Factor", .defaultValue = 2.0},
};
const PortDeclaration kOutputs[] = {
    {.key = "result", .type = PortType::Number, .name = "Result"},
};

class ScalePatch : public Patch {
public:
    explicit ScalePatch(std::string id) : Patch("ExampleScale", std::move(id), ExecutionMode::Processor) {
        addInputs(kInputs);
        addOutputs(kOutputs);
    }

protected:
    bool execute(RenderState&) override {
        output("result")->setValue(input("value")->number() * input("factor")->number());
        return true;
    }
};

}  // namespace

extern "C" void ovRegisterPatches(PatchRegistrar& registrar) {
    registrar.registerPatchClass("ExampleScale", "multiplies a number by a factor",
                                 [](const PatchContext& c, std::string&) -> std::unique_ptr<Patch> {
                                     return std::make_unique<ScalePatch>(c.identifier);
                                 });
}
