// A patch plug-in that leaves a mark the moment its library is loaded: its
// constructor writes "loaded" to the file $OV_TEST_MARK names, before any
// registration could be refused.
#include <cstdio>
#include <cstdlib>

#include "composition/Patch.h"
#include "composition/Registry.h"

using namespace ov::composition;

namespace {

__attribute__((constructor)) void leaveMark() {
    const char* path = std::getenv("OV_TEST_MARK");
    if (!path) return;
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fputs("loaded\n", f);
        std::fclose(f);
    }
}

class Marked : public Patch {
public:
    explicit Marked(std::string id) : Patch("MarkedPatch", std::move(id), ExecutionMode::Processor) {}

protected:
    bool execute(RenderState&) override { return true; }
};

}  // namespace

extern "C" void ovRegisterPatches(PatchRegistrar& registrar) {
    registrar.registerPatchClass("MarkedPatch", "from a plug-in that marks its loading",
                                 [](const PatchContext& c, std::string&) -> std::unique_ptr<Patch> {
                                     return std::make_unique<Marked>(c.identifier);
                                 });
}
