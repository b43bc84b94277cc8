// The content view's input queue: coalescing, one event per frame, Escape,
// the bound, and what it reports to its delegate.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/fake/FakePlatform.h"
#include "views/RunnerView.h"

using ov::foundation::Event;
using ov::foundation::EventRef;
namespace EventType = ov::foundation::EventType;

namespace {

// Counts each delegate callback so tests can check what the view reported and how often.
struct Recorder : RunnerViewDelegate {
    std::vector<std::vector<std::string>> drops;
    int frameChanges = 0;
    int terminations = 0;
    void droppedFiles(const std::vector<std::string>& paths) override { drops.push_back(paths); }
    void viewFrameDidChange() override { ++frameChanges; }
    void escapeAsksToTerminate() override { ++terminations; }
};

// Builds an immutable shared event; both character fields get the same text, since the tests do
// not tell them apart.
EventRef event(int type, std::uint16_t keyCode = 0, std::uint64_t touch = 0, std::string characters = "") {
    Event e;
    e.type = type;
    e.keyCode = keyCode;
    e.touchIdentity = touch;
    e.characters = e.charactersIgnoringModifiers = std::move(characters);
    return std::make_shared<const Event>(std::move(e));
}

class RunnerViewTest : public testing::Test {
protected:
    // The delegate is set in the constructor, so every test records callbacks from the first event
    // on.
    RunnerViewTest() : view(app.createView()) { view.setDelegate(&recorder); }
    ov::platform::fake::FakeApplication app;
    RunnerView view;
    Recorder recorder;
};

}  // namespace

TEST_F(RunnerViewTest, TheViewTakesFileDropsFromTheStart) {
    // The fake platform's view records whether drops are accepted; the flag must be on right after
    // construction, before any call from the test.
    EXPECT_TRUE(static_cast<ov::platform::fake::FakeView&>(view.view()).acceptsDrops);
}

// None is 0, the value recorded for a frame that finds the queue empty.
TEST_F(RunnerViewTest, EventSequencesReachThreeFramesOneEventEach) {
    constexpr int None = 0;
    using T = std::vector<int>;
    struct Case {
        const char* name;
        std::vector<EventRef> arriving;
        std::vector<int> frames;  // the type each of three frames takes
    };
    auto moved = [] { return event(EventType::MouseMoved); };
    const Case cases[] = {
        {"empty", {}, T{None, None, None}},
        {"two moves: the first stays", {moved(), moved()}, T{EventType::MouseMoved, None, None}},
        {"move, key, move", {moved(), event(EventType::KeyDown, 1), moved()},
         T{EventType::MouseMoved, EventType::KeyDown, EventType::MouseMoved}},
        {"drag after move", {moved(), event(EventType::LeftMouseDragged)},
         T{EventType::MouseMoved, EventType::LeftMouseDragged, None}},
        {"three keys, oldest first",
         {event(EventType::KeyDown, 1), event(EventType::KeyDown, 2), event(EventType::KeyDown, 3)},
         T{EventType::KeyDown, EventType::KeyDown, EventType::KeyDown}},
        {"each drag kind coalesces",
         {event(EventType::RightMouseDragged), event(EventType::RightMouseDragged), event(EventType::OtherMouseDragged),
          event(EventType::OtherMouseDragged)},
         T{EventType::RightMouseDragged, EventType::OtherMouseDragged, None}},
        {"pen points coalesce", {event(EventType::TabletPoint), event(EventType::TabletPoint), event(EventType::KeyUp, 1)},
         T{EventType::TabletPoint, EventType::KeyUp, None}},
        {"one touch's moves coalesce, two touches' do not",
         {event(EventType::TouchMoved, 0, 7), event(EventType::TouchMoved, 0, 7), event(EventType::TouchMoved, 0, 8)},
         T{EventType::TouchMoved, EventType::TouchMoved, None}},
        {"scrolls and clicks are never coalesced",
         {event(EventType::ScrollWheel), event(EventType::ScrollWheel), event(EventType::LeftMouseDown)},
         T{EventType::ScrollWheel, EventType::ScrollWheel, EventType::LeftMouseDown}},
        {"entering and leaving are not input",
         {event(EventType::MouseEntered), event(EventType::MouseExited), event(EventType::FlagsChanged)},
         T{EventType::FlagsChanged, None, None}},
    };
    // One view serves every case, so the queue is drained after each to keep leftovers from
    // reaching the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : c.arriving) view.handleEvent(e);
        std::vector<int> seen;
        for (int frame = 0; frame < 3; ++frame) {
            EventRef e = view.nextQueuedEvent();
            seen.push_back(e ? e->type : None);
        }
        EXPECT_EQ(seen, c.frames);
        while (view.nextQueuedEvent()) {
        }
    }
}

TEST_F(RunnerViewTest, TheOldestOfACoalescedRunIsTheOneKept) {
    auto first = event(EventType::LeftMouseDragged), second = event(EventType::LeftMouseDragged);
    view.handleEvent(first);
    view.handleEvent(second);
    // Compared by pointer: the surviving event must be the first object handed in, not a copy or
    // the later one.
    EXPECT_EQ(view.nextQueuedEvent(), first);
    EXPECT_EQ(view.nextQueuedEvent(), nullptr);
}

TEST_F(RunnerViewTest, EscapeQuitsOnKeyDownOnlyAndIsQueuedAllTheSame) {
    struct Case {
        const char* name;
        bool option;
        int type;
        std::string characters;  // ignoring modifiers
        std::uint64_t modifiers;
        bool repeat;
        bool quits;
    };
    // Only a KeyDown with the option on and the escape character alone quits; modifier flags and
    // repeats do not stop it, while key up, no characters or escape after another character do not
    // quit.
    const Case cases[] = {
        {"down, option on", true, EventType::KeyDown, "\x1b", 0, false, true},
        {"down with shift and control", true, EventType::KeyDown, "\x1b", (1ull << 17) | (1ull << 18), false, true},
        {"held down, repeating", true, EventType::KeyDown, "\x1b", 0, true, true},
        {"up", true, EventType::KeyUp, "\x1b", 0, false, false},
        {"down, option off", false, EventType::KeyDown, "\x1b", 0, false, false},
        {"a dead key: no characters", true, EventType::KeyDown, "", 0, false, false},
        {"another key", true, EventType::KeyDown, "a", 0, false, false},
        {"escape not first", true, EventType::KeyDown, "a\x1b", 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter is reset so each case sees only its own termination.
        recorder.terminations = 0;
        view.setEscapeQuits(c.option);
        Event e;
        e.type = c.type;
        e.characters = e.charactersIgnoringModifiers = c.characters;
        e.modifierFlags = c.modifiers;
        e.isARepeat = c.repeat;
        auto sent = std::make_shared<const Event>(e);
        view.handleEvent(sent);
        EXPECT_EQ(recorder.terminations, c.quits ? 1 : 0);
        // Whether or not it quit, the same event object must be the next one queued.
        EXPECT_EQ(view.nextQueuedEvent(), sent) << "queued whatever it did";
    }
}

TEST_F(RunnerViewTest, AFloodStaysBoundedAndLeavesNoKeyOrButtonDown) {
    // 100,000 events with frames draining one per 20 arrivals: far more than
    // the composition can take. Keys and buttons are pressed and released in
    // pairs, with motion, scrolling and modifier changes between them.
    std::vector<std::weak_ptr<const Event>> sent;
    // What the composition believes is held (a release without its press,
    // after a dropped press, is harmless; a press without its release is not).
    std::set<std::uint16_t> keysDown;
    bool buttonDown = false;
    // Mimics what the composition would believe after each delivered event: a held key or button
    // stays held until its release arrives.
    auto deliver = [&](const EventRef& e) {
        if (!e) return;
        if (e->type == EventType::KeyDown) keysDown.insert(e->keyCode);
        if (e->type == EventType::KeyUp) keysDown.erase(e->keyCode);
        if (e->type == EventType::LeftMouseDown) buttonDown = true;
        if (e->type == EventType::LeftMouseUp) buttonDown = false;
    };
    // Stderr is captured so the drop warnings can be counted against elapsed time.
    testing::internal::CaptureStderr();
    auto start = std::chrono::steady_clock::now();
    std::size_t most = 0;
    for (int i = 0; sent.size() < 100000; ++i) {
        std::vector<EventRef> burst;
        auto code = static_cast<std::uint16_t>(i % 40);
        // Five burst shapes in rotation; the key code cycles through 40 values, and case 3 sends
        // the same key down twice before its release.
        switch (i % 5) {
        case 0: burst = {event(EventType::KeyDown, code), event(EventType::MouseMoved), event(EventType::KeyUp, code)}; break;
        case 1: burst = {event(EventType::LeftMouseDown), event(EventType::LeftMouseDragged), event(EventType::LeftMouseUp)}; break;
        case 2: burst = {event(EventType::ScrollWheel), event(EventType::MouseMoved)}; break;
        case 3: burst = {event(EventType::KeyDown, code), event(EventType::KeyDown, code), event(EventType::KeyUp, code)}; break;
        default: burst = {event(EventType::FlagsChanged), event(EventType::ScrollWheel)}; break;
        }
        for (const auto& e : burst) {
            sent.push_back(e);
            view.handleEvent(e);
            // Records the largest queue length seen after any arrival.
            most = std::max(most, view.queuedEventCount());
            // One event leaves the queue per 20 arrivals, about 5,000 in all, so the queue stays
            // full and most events must be dropped.
            if (sent.size() % 20 == 0) deliver(view.nextQueuedEvent());
        }
    }
    std::string logged = testing::internal::GetCapturedStderr();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(most, RunnerView::kEventQueueCapacity);
    // The test keeps only weak pointers and each burst vector dies at the end of its iteration, so
    // any event still alive is held by the view.
    std::size_t alive = std::count_if(sent.begin(), sent.end(), [](const auto& w) { return !w.expired(); });
    EXPECT_LE(alive, RunnerView::kEventQueueCapacity) << "dropped events are freed: memory stays flat";
    // Roughly 100,000 sent minus about 5,000 delivered and at most a full queue left means more
    // than 90,000 drops.
    EXPECT_GT(view.droppedEventCount(), 90000u);
    while (EventRef e = view.nextQueuedEvent()) deliver(e);
    // After draining the rest, no key or button may be left believed pressed: any press the view
    // keeps must be followed by its release.
    EXPECT_TRUE(keysDown.empty()) << keysDown.size() << " keys stuck down";
    EXPECT_FALSE(buttonDown) << "a button stuck down";
    // Logged, at most once a second (and once at the start).
    EXPECT_NE(logged.find("input events dropped"), std::string::npos);
    // Log lines may not exceed the whole seconds elapsed plus two, allowing the line at the start
    // and one partial second.
    EXPECT_LE(std::count(logged.begin(), logged.end(), '\n'), static_cast<long>(seconds) + 2) << logged.substr(0, 500);
}

TEST_F(RunnerViewTest, AFullQueueDropsMotionBeforeAnythingElse) {
    auto key = event(EventType::KeyDown, 9);
    view.handleEvent(key);
    // Together with the key this fills the queue exactly to capacity; the first added event, i =
    // 1, is a mouse move.
    for (std::size_t i = 1; i < RunnerView::kEventQueueCapacity; ++i)
        view.handleEvent(i % 2 ? event(EventType::MouseMoved) : event(EventType::ScrollWheel));
    testing::internal::CaptureStderr();
    auto late = event(EventType::KeyUp, 9);
    view.handleEvent(late);
    // The capture only swallows the drop warning.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(view.queuedEventCount(), RunnerView::kEventQueueCapacity);
    EXPECT_EQ(view.droppedEventCount(), 1u);
    // The oldest entry, the key, stays; the dropped one is the oldest move behind it.
    EXPECT_EQ(view.nextQueuedEvent(), key) << "the key stays, the oldest move went";
    EventRef last;
    while (EventRef e = view.nextQueuedEvent()) last = e;
    // The late key release was queued after the drop, at the back.
    EXPECT_EQ(last, late);
}

TEST_F(RunnerViewTest, DropsReachTheDelegateOnlyWithFiles) {
    // An empty list of paths must not reach the delegate at all.
    view.filesDropped({});
    EXPECT_TRUE(recorder.drops.empty());
    view.filesDropped({"/a", "/b c", "/d"});
    ASSERT_EQ(recorder.drops.size(), 1u);
    EXPECT_EQ(recorder.drops[0], (std::vector<std::string>{"/a", "/b c", "/d"}));
}
