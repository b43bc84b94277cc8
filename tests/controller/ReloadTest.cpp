// A new composition replacing the playing one under the same window.

#include <gtest/gtest.h>

#include "controller/RunnerFixture.h"
#include "foundation/PropertyList.h"

using namespace ov;
using namespace ov::test;
using foundation::Dictionary;
using foundation::Value;

namespace {

// Builds one publishedInputs entry. `more` is pasted raw into the dict, for example a default key.
std::string input(const std::string& key, const std::string& type, const std::string& more = "") {
    return "<dict><key>key</key><string>" + key + "</string><key>type</key><string>" + type + "</string>" + more + "</dict>";
}

// Wraps the entries as the rootPatch's publishedInputs, which is the form composition() and
// startAfresh take.
std::string withInputs(const std::string& inputs) {
    return "<key>rootPatch</key><dict><key>publishedInputs</key><array>" + inputs + "</array></dict>";
}

// The starting composition has four inputs: speed, tint, caption and level.
const std::string kFirst = withInputs(input("speed", "number") + input("tint", "color") + input("caption", "string") +
                                      input("level", "number"));

class Reload : public RunnerFixture {
protected:
    RunnerController& started() { return startAfresh({{"net.tarvex.ov.parameters", 1}}, kFirst); }

    std::shared_ptr<composition::Composition> composition(const std::string& entries) {
        // Round-trips the entries through an XML property list and Composition::load. A failed
        // load is recorded as a test failure, and its null composition is returned to the caller.
        auto bytes = foundation::writePropertyList(Value(compositionRoot(entries)), foundation::PropertyListFormat::Xml);
        auto report = composition::Composition::load(*bytes, {});
        EXPECT_TRUE(report.composition) << (report.errors.empty() ? "" : report.errors.front());
        return report.composition;
    }
    platform::fake::FakeParameterView& view() {
        return dynamic_cast<platform::fake::FakeParameterView&>(*controller->parameterView());
    }
    // Like view(), this throws std::bad_cast unless the controller holds the fake type.
    platform::fake::FakeContext& context() { return dynamic_cast<platform::fake::FakeContext&>(*controller->glContext()); }
};

}  // namespace

TEST_F(Reload, WhatTheUserSetStaysWhereTheInputStillExistsWithItsType) {
    auto& r = started();
    // Keeps the first renderer so the test can check that a successful replace builds a new one.
    RecordingRenderer* first = renderer;
    view().edit("speed", 7.0);
    view().edit("caption", "hello");
    // "level" the user never touched: the new composition's own value wins.
    auto next = composition(withInputs(input("speed", "number") + input("caption", "number") + input("gain", "number") +
                                       input("level", "number", "<key>default</key><real>0.25</real>")));
    std::vector<std::string> errors;
    ASSERT_TRUE(r.replaceComposition(next, false, errors));
    EXPECT_TRUE(errors.empty());
    // The fixture's renderer pointer follows the newest renderer created, so it differs from
    // `first` after a successful replace.
    ASSERT_NE(renderer, first);
    EXPECT_EQ(r.renderer(), renderer);
    EXPECT_EQ(r.composition(), next);

    EXPECT_EQ(renderer->inputs.find("speed") ? *renderer->inputs.find("speed") : Value(), Value(7.0));
    EXPECT_FALSE(renderer->inputs.find("caption")) << "its type changed: the value stays behind";
    EXPECT_FALSE(renderer->inputs.find("level"));
    EXPECT_FALSE(renderer->inputs.find("gain"));
    // The panel shows the new inputs, no longer the old.
    EXPECT_EQ(view().shown, (std::vector<std::string>{"speed", "caption", "gain", "level"}));
    // tint is gone from the new composition, so the controller has no value for it.
    EXPECT_TRUE(r.parameterValue("tint").isNull());

    // Still the user's after a second reload.
    ASSERT_TRUE(r.replaceComposition(composition(withInputs(input("speed", "number"))), false, errors));
    EXPECT_EQ(renderer->inputs.find("speed") ? *renderer->inputs.find("speed") : Value(), Value(7.0));
}

TEST_F(Reload, ACompositionWithErrorsLeavesThePlayingOneUntouched) {
    auto& r = started();
    RecordingRenderer* first = renderer;
    auto playing = r.composition();
    int flushes = context().flushes;
    // The next renderer created reports this error, so the replace must fail and pass the error on
    // unchanged.
    rendererErrors = {"node \"shader\": tint.fs:4:20: error: `oops' undeclared"};
    std::vector<std::string> errors;
    EXPECT_FALSE(r.replaceComposition(composition(withInputs(input("speed", "number"))), false, errors));
    EXPECT_EQ(errors, rendererErrors);
    EXPECT_EQ(r.renderer(), first);
    EXPECT_EQ(r.composition(), playing);
    // The test build renders a frame, but it must never reach the screen; an unchanged flush count
    // shows that.
    EXPECT_EQ(context().flushes, flushes) << "the trial frame is never shown";
    EXPECT_TRUE(app.displayLink->isRunning());
    EXPECT_EQ(view().shown.size(), 4u) << "the panel keeps the playing composition's rows";

    // No renderer at all: said, and the same.
    rendererErrors.clear();
    // The next renderer request returns nothing. The replace fails with some error message, and
    // the playing renderer stays.
    rendererAnswers = {RendererAnswer::None};
    errors.clear();
    EXPECT_FALSE(r.replaceComposition(composition(withInputs(input("speed", "number"))), false, errors));
    EXPECT_FALSE(errors.empty());
    EXPECT_EQ(r.renderer(), first);
    // A null composition is refused in the same way.
    EXPECT_FALSE(r.replaceComposition(nullptr, false, errors));
    EXPECT_EQ(r.renderer(), first);
}

TEST_F(Reload, TimeStartsAgainUnlessKeptAndAPausedLinkStaysStopped) {
    auto& r = started();
    std::vector<std::string> errors;
    r.setStartTime(5);
    // With keep set to true, the start time of 5 survives the replace.
    ASSERT_TRUE(r.replaceComposition(composition(kFirst), true, errors));
    EXPECT_EQ(r.startTime(), 5);
    ASSERT_TRUE(r.replaceComposition(composition(kFirst), false, errors));
    // Without keep, the start time resets to -1.
    EXPECT_EQ(r.startTime(), -1) << "the next frame latches time 0 again";
    EXPECT_TRUE(app.displayLink->isRunning());

    // A link that was stopped before the replace must not be restarted by it.
    app.displayLink->stop();
    ASSERT_TRUE(r.replaceComposition(composition(kFirst), false, errors));
    EXPECT_FALSE(app.displayLink->isRunning());
}
