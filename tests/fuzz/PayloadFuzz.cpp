// A bundle's payload file as the runner loads it: scrambled bytes, then the
// composition and every option of the table.

#include <memory>

#include "composition/Composition.h"
#include "foundation/Bundle.h"
#include "foundation/Files.h"
#include "fuzz/FuzzTarget.h"
#include "payload/Payload.h"
#include "support/TestSupport.h"

using namespace ov;

namespace {

struct Fixture {
    test::TempDir folder;
    std::string resources = folder.file("B/Contents/Resources");
    std::unique_ptr<foundation::Bundle> bundle;
    composition::EngineCompositionFactory factory{{resources}};
    Fixture() {
        foundation::makeDirectories(resources);
        bundle = std::make_unique<foundation::Bundle>(foundation::Bundle::forExecutable(folder.file("B/Contents/Linux/r")));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    if (!foundation::writeFileAtomically(fixture.resources + "/.stub.qtz", fuzz::bytes(data, size)))
        fuzz::fail("cannot write the payload");
    auto loaded = payload::loadPayload(*fixture.bundle, fixture.factory);
    if (!loaded) fuzz::fail("a payload file that exists was not loaded");
    if (!loaded->isDictionary && !loaded->options.dictionary().empty()) fuzz::fail("options without a dictionary");
    const payload::Options& options = loaded->options;
    // Each option read with its own kind: a value of another kind reads as
    // false, zero or empty, never as a failure.
    for (const auto& row : payload::kOptionTable) {
        switch (row.kind) {
        case payload::OptionKind::String: (void)options.string(row.option); break;
        case payload::OptionKind::Boolean: (void)options.boolean(row.option); break;
        case payload::OptionKind::Integer: (void)options.integer(row.option); break;
        case payload::OptionKind::Float: (void)options.floatValue(row.option); break;
        case payload::OptionKind::Double: (void)options.doubleValue(row.option); break;
        }
        if (options.isNumber(row.option) && !options.has(row.option)) fuzz::fail("a number that is not there");
    }
    if (payload::applicationName(options, "/b/r").empty()) fuzz::fail("no application name");
    return 0;
}
