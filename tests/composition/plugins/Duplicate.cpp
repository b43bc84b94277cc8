// Registers a class the engine has already, and one of its own.
#include "composition/Patch.h"
#include "composition/Registry.h"

using namespace ov::composition;

namespace {
class Nothing : public Patch {
public:
    explicit Nothing(std::string id) : Patch("Nothing", std::move(id), ExecutionMode::Processor) {}

protected:
    bool execute(RenderState&) override { return true; }
};
std::unique_ptr<Patch> make(const PatchContext& c, std::string&) { return std::make_unique<Nothing>(c.identifier); }
}  // namespace

extern "C" void ovRegisterPatches(PatchRegistrar& registrar) {
    registrar.registerPatchClass("Sprite", "an impostor", make);
    registrar.registerPatchClass("DuplicateOwn", "a class of its own", make);
}
