// What a protocol composition asks of its application and window: up to
// eight frames, each publishing two output dictionaries of arbitrary values,
// each followed by the pass that applies them on the fake platform. A fresh
// runner per input, so every input replays alone.

#include "controller/ProtocolKeys.h"
#include "fuzz/FuzzTarget.h"
#include "fuzz/ValueBytes.h"
#include "support/FakeRunner.h"

using namespace ov;

namespace {

constexpr int kMaximumFrames = 8;

const std::string kProtocolComposition =
    "<key>protocols</key><array><string>net.tarvex.OvreliaApplication</string></array>"
    "<key>net.tarvex.ov.parameters</key><integer>1</integer>"
    "<key>rootPatch</key><dict/>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    test::StartedRunner runner(kProtocolComposition);
    runner.app.drainPosted();
    if (!runner.renderer) fuzz::fail("the runner did not start");
    fuzz::ByteReader reader(fuzz::bytes(data, size));
    std::int64_t videoTime = 0;
    for (int frame = 0; frame < kMaximumFrames && !reader.atEnd(); ++frame) {
        foundation::Dictionary application = fuzz::readDictionary(reader);
        foundation::Dictionary window = fuzz::readDictionary(reader);
        // Now and then an output that is not a dictionary at all.
        if (reader.byte() == 0xA5) runner.renderer->outputs.set(ProtocolKey::WindowOutput, fuzz::readValue(reader));
        else runner.renderer->outputs.set(ProtocolKey::WindowOutput, window);
        runner.renderer->outputs.set(ProtocolKey::ApplicationOutput, application);
        videoTime += 16'666'667;
        runner.controller->frameCallback(nullptr, {platform::kVideoTimeValid, videoTime, 1'000'000'000, 1.0, 0});
        runner.app.drainPosted();
    }
    return 0;
}
