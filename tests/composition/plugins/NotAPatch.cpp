// A plug-in whose Info.plist does not mark it as a patch plug-in.
#include "composition/Patch.h"
#include "composition/Registry.h"

using namespace ov::composition;

namespace {
class Plain : public Patch {
public:
    // The class name given to Patch is the same string registered below, so the factory's patch
    // and its registry entry agree.
    explicit Plain(std::string id) : Patch("PlainPlugInPatch", std::move(id), ExecutionMode::Processor) {}

protected:
    bool execute(RenderState&) override { return true; }
};
}  // namespace

// The entry point itself is complete; what sets this plug-in apart lies in its Info.plist, not
// here.
extern "C" void ovRegisterPatches(PatchRegistrar& registrar) {
    registrar.registerPatchClass("PlainPlugInPatch", "from a plug-in that is not a patch plug-in",
                                 [](const PatchContext& c, std::string&) -> std::unique_ptr<Patch> {
                                     // The error string is ignored, so this factory never reports
                                     // a failure.
                                     return std::make_unique<Plain>(c.identifier);
                                 });
}
