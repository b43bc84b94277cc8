/*
 * Registers a "PatchTime" patch whose single output repeats the render state's time on each run.
 */
#include "composition/Patch.h"
#include "composition/Registry.h"
#include "composition/patches/BuiltIns.h"

namespace ov::composition {

namespace {

const PortDeclaration kOutputs[] = {
    {.key = "time", .type = PortType::Number, .name = "Patch Time"},
};

class PatchTimePatch : public Patch {
public:
    explicit PatchTimePatch(std::string identifier)
        : Patch("PatchTime", std::move(identifier), ExecutionMode::Processor, true) {
        addOutputs(kOutputs);
    }

protected:
    // The time is copied unchanged, with no offset or scaling.
    bool execute(RenderState& state) override {
        output("time")->setValue(state.time);
        return true;
    }
};

}  // namespace

void registerPatchTimePatch(PatchRegistrar& registrar) {
    registrar.registerPatchClass("PatchTime", "the composition time in seconds",
                                 [](const PatchContext& c, std::string&) -> std::unique_ptr<Patch> {
                                     return std::make_unique<PatchTimePatch>(c.identifier);
                                 });
}

}  // namespace ov::composition
