// The frame loop under concurrency: the real display-link thread rendering
// beside flag frames, input and applyUpdates passes on the main thread.
// Meant to be run under ThreadSanitizer too (the suite's "threads" label).

#include <gtest/gtest.h>

#include <thread>

#include "controller/ProtocolKeys.h"
#include "controller/RunnerFixture.h"
#include "platform/gtk/DisplayLinkThread.h"

using namespace ov;
using namespace ov::test;
using foundation::Dictionary;

namespace {

class ThreadStress : public RunnerFixture {};

}  // namespace

TEST_F(ThreadStress, TenThousandFlagFramesInterleaveWithLinkFramesAndEachFlagIsSeenOnce) {
    // A fast link, so link frames fall between the flag frames.
    app.makeDisplayLink = [] { return std::make_unique<platform::gtk::DisplayLinkThread>(2000); };
    writeBundle({}, "",
                "<key>protocols</key><array><string>net.tarvex.OvreliaApplication</string></array>"
                "<key>rootPatch</key><dict/>");
    // Requests every frame, so every link frame posts a pass to this thread.
    initialOutputs.set(ProtocolKey::WindowOutput, Dictionary{{std::string(ProtocolKey::WindowTitle), "stress"}});
    RunnerController& r = start();
    ASSERT_NE(renderer, nullptr);
    platform::Window& window = *r.appWindow();
    constexpr int kFlagFrames = 10000;
    auto motion = std::make_shared<foundation::Event>();
    motion->type = foundation::EventType::MouseMoved;
    for (int i = 0; i < kFlagFrames; ++i) {
        r.windowDidExpose(window);
        r.runnerView()->handleEvent(motion);
        if (i % 10 == 0) {
            app.drainPosted();
            std::this_thread::sleep_for(std::chrono::microseconds(600));
        }
    }
    app.drainPosted();
    r.applicationWillTerminate();
    app.drainPosted();

    // Frames are only read once the link has stopped for good.
    int flagged = 0, linkFrames = 0;
    for (const Dictionary& inputs : renderer->frameInputs) {
        const foundation::Value* w = inputs.find(ProtocolKey::WindowInput);
        const foundation::Value* flag = w && w->dictionary() ? w->dictionary()->find(ProtocolKey::WindowDidExpose) : nullptr;
        if (flag && flag->boolean().value_or(false)) ++flagged;
        else ++linkFrames;
    }
    EXPECT_EQ(flagged, kFlagFrames) << "each flag in exactly one frame";
    EXPECT_GT(linkFrames, 50) << "the link rendered between the flag frames";
    EXPECT_EQ(renderer->contextRefused, 0);
    EXPECT_EQ(r.appWindow()->title(), "stress");
}
