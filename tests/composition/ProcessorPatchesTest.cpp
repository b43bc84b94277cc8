/*
 * Tests the built-in processor patches one at a time, outside any composition. Factories collects
 * the factories that the built-in registration functions hand to a PatchRegistrar, keyed by class
 * name. Harness creates one patch from them, points its RenderState at its own arguments
 * dictionary, and lets a test set inputs, run a frame and read outputs. Tests that follow input
 * over several frames reuse one Harness, so that state held between evaluations is exercised.
 * Event-driven patches are fed by placing event Values built by event() and keyEvent() under
 * QCRuntimeEventKey in the arguments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "composition/Patch.h"
#include "composition/Registry.h"
#include "composition/patches/BuiltIns.h"

namespace ov::composition {
namespace {

using foundation::Array;
using foundation::Dictionary;
using foundation::Event;
using foundation::Value;
namespace EventType = foundation::EventType;

// A PatchRegistrar that ignores the second argument of registerPatchClass and keeps only the name
// and factory.
class Factories : public PatchRegistrar {
public:
    Factories() {
        registerPatchTimePatch(*this);
        registerLFOPatch(*this);
        registerInterpolationPatch(*this);
        registerConditionalPatch(*this);
        registerLogicPatch(*this);
        registerCounterPatch(*this);
        registerStructurePatches(*this);
        registerMousePatch(*this);
        registerKeyboardPatch(*this);
        registerTouchesPatch(*this);
    }

    bool registerPatchClass(std::string name, std::string, PatchFactory create) override {
        // emplace keeps the first factory under a name, and .second reports false for a duplicate.
        return factories_.emplace(std::move(name), std::move(create)).second;
    }

    // An unknown name sets error and returns null; otherwise the factory gets the identifier name
    // + "_1" and the settings, and it may itself fail and fill in error.
    std::unique_ptr<Patch> create(const std::string& name, Dictionary settings, std::string& error) const {
        auto it = factories_.find(name);
        if (it == factories_.end()) {
            error = "no class " + name;
            return nullptr;
        }
        return it->second(PatchContext{.identifier = name + "_1", .settings = std::move(settings)}, error);
    }

private:
    // std::less<> allows lookups without first building a std::string key.
    std::map<std::string, PatchFactory, std::less<>> factories_;
};

const Factories& factories() {
    // Built once on first use and shared by every test, which only read from it.
    static const Factories f;
    return f;
}

// Expects creation to fail and returns the error text; callers check only that it is not empty.
std::string factoryError(const std::string& name, Dictionary settings) {
    std::string error;
    auto patch = factories().create(name, std::move(settings), error);
    EXPECT_EQ(patch, nullptr);
    return error;
}

// The fill callback is optional; when given, it sets the remaining Event fields before the Event
// is wrapped in a Value.
Value event(int type, std::function<void(Event&)> fill = {}) {
    auto e = std::make_shared<Event>();
    e->type = type;
    if (fill) fill(*e);
    return foundation::EventRef(e);
}

Value keyEvent(int type, std::string ignoringModifiers, std::string characters = "", int keyCode = 0) {
    return event(type, [&](Event& e) {
        e.charactersIgnoringModifiers = ignoringModifiers;
        // An empty characters argument falls back to ignoringModifiers: keyEvent(KeyDown, "a")
        // gives characters "a" and key code 0.
        e.characters = characters.empty() ? ignoringModifiers : characters;
        e.keyCode = static_cast<std::uint16_t>(keyCode);
    });
}

// One patch, the render state it is evaluated with, and its arguments.
class Harness {
public:
    // A failed creation is recorded but does not stop the constructor, and every method below
    // checks patch for null.
    explicit Harness(const std::string& name, Dictionary settings = {}) {
        std::string error;
        patch = factories().create(name, std::move(settings), error);
        if (!patch) ADD_FAILURE() << name << ": " << error;
        // state keeps the address of this Harness's own arguments member, so a Harness must stay
        // where it was built, and changes made to h.arguments between runs reach the patch.
        state.arguments = &arguments;
    }

    void set(std::string_view key, const Value& value) {
        // A missing patch or input records a failure and returns instead of dereferencing null.
        InputPort* in = patch ? patch->input(key) : nullptr;
        if (!in) {
            ADD_FAILURE() << "no input " << key;
            return;
        }
        in->setValue(value);
    }

    void run(double time = 0) {
        state.time = time;
        // A fresh epoch is taken from state.nextEpoch() on each call, and time is set first so
        // time-driven patches see the new frame's time.
        if (patch) patch->evaluate(state, state.nextEpoch());
    }

    const Value& out(std::string_view key) const {
        // Returned when the output is missing, so the reference stays valid after the failure is
        // recorded.
        static const Value missing;
        OutputPort* o = patch ? patch->output(key) : nullptr;
        if (!o) ADD_FAILURE() << "no output " << key;
        return o ? o->value() : missing;
    }
    // A missing or non-numeric output yields NaN, which makes any numeric comparison on it fail; a
    // missing boolean reads as false.
    double number(std::string_view key) const { return out(key).number().value_or(NAN); }
    bool boolean(std::string_view key) const { return out(key).boolean().value_or(false); }

    std::unique_ptr<Patch> patch;
    Dictionary arguments;
    RenderState state;
};

// ---------------------------------------------------------------- menus

TEST(ProcessorPatches, ModeInputsOfferTheirChoicesInIndexOrder) {
    // Each list gives the menu item for index 0, 1 and so on; the other tests set mode inputs by
    // these indices, for example LFO type 6 for Pulse.
    struct Row {
        const char* patch;
        const char* input;
        std::vector<std::string> items;
    };
    const Row rows[] = {
        {"LFO", "type", {"Sine", "Cosine", "Triangle", "Square", "Sawtooth Up", "Sawtooth Down", "Pulse"}},
        {"Interpolation", "repeat", {"None", "Loop", "Mirrored Loop"}},
        {"Interpolation", "curve", {"Linear", "Ease In", "Ease Out", "Ease In Out"}},
        {"Conditional", "test",
         {"Is Equal", "Is Not Equal", "Is Greater Than", "Is Lower Than", "Is Greater Or Equal", "Is Lower Or Equal"}},
        {"Logic", "operation", {"AND", "OR", "XOR", "NOT", "NAND", "NOR"}},
    };
    for (const auto& row : rows) {
        Harness h(row.patch);
        ASSERT_TRUE(h.patch && h.patch->input(row.input)) << row.patch << "." << row.input;
        EXPECT_EQ(h.patch->input(row.input)->type(), PortType::Index);
        EXPECT_EQ(h.patch->input(row.input)->declaration().menuItems, row.items) << row.patch << "." << row.input;
    }
}

// ---------------------------------------------------------------- time

TEST(ProcessorPatches, PatchTimeFollowsTheRenderTimeEveryFrame) {
    Harness h("PatchTime");
    EXPECT_TRUE(h.patch->dependsOnTime());
    for (double t : {0.0, 0.25, 7.5}) {
        h.run(t);
        EXPECT_DOUBLE_EQ(h.number("time"), t);
    }
}

TEST(ProcessorPatches, LFOShapesAtChosenTimes) {
    // The enumerators follow the menu order checked in the menus test.
    enum { Sine, Cosine, Triangle, Square, SawUp, SawDown, Pulse };
    struct Row {
        int type;
        double time, phase, pulseWidth, expected;
    };
    // Period 2 s, amplitude and offset at their defaults (0.5): every wave spans 0..1.
    const Row rows[] = {
        {Sine, 0.0, 0, 0.5, 0.5},       {Sine, 0.5, 0, 0.5, 1.0},      {Sine, 1.5, 0, 0.5, 0.0},
        {Sine, 0.0, 0.25, 0.5, 1.0},    {Cosine, 0.0, 0, 0.5, 1.0},    {Cosine, 1.0, 0, 0.5, 0.0},
        {Triangle, 0.0, 0, 0.5, 0.5},   {Triangle, 0.25, 0, 0.5, 0.75}, {Triangle, 0.5, 0, 0.5, 1.0},
        {Triangle, 1.0, 0, 0.5, 0.5},   {Triangle, 1.5, 0, 0.5, 0.0},  {Triangle, 1.75, 0, 0.5, 0.25},
        {Square, 0.9, 0, 0.5, 1.0},     {Square, 1.1, 0, 0.5, 0.0},    {SawUp, 0.0, 0, 0.5, 0.0},
        {SawUp, 1.5, 0, 0.5, 0.75},     {SawUp, 4.5, 0, 0.5, 0.25},    {SawUp, -0.5, 0, 0.5, 0.75},
        {SawDown, 0.5, 0, 0.5, 0.75},   {Pulse, 0.4, 0, 0.25, 1.0},    {Pulse, 0.6, 0, 0.25, 0.0},
        {Pulse, 1.2, 0, 0.75, 1.0},
    };
    for (const auto& row : rows) {
        Harness h("LFO");
        h.set("type", row.type);
        h.set("period", 2.0);
        h.set("phase", row.phase);
        h.set("pulseWidth", row.pulseWidth);
        h.run(row.time);
        EXPECT_NEAR(h.number("value"), row.expected, 1e-9)
            << "type " << row.type << " at " << row.time << " phase " << row.phase;
    }
}

TEST(ProcessorPatches, LFOScalesByAmplitudeAndOffsetAndMovesWithTime) {
    Harness h("LFO");
    h.set("amplitude", 2.0);
    h.set("offset", 1.0);
    // With the default type and period the wave peaks at 0.25 s and bottoms at 0.75 s: 1 + 2 × 1 =
    // 3, then 1 + 2 × (−1) = −1.
    h.run(0.25);
    EXPECT_NEAR(h.number("value"), 3.0, 1e-9);
    // Same inputs, later time: it must run again.
    h.run(0.75);
    EXPECT_NEAR(h.number("value"), -1.0, 1e-9);
}

TEST(ProcessorPatches, LFOWithoutAPeriodOutputsItsOffset) {
    // A period of zero or below has no wave to draw, so only the offset comes out.
    for (double period : {0.0, -1.0}) {
        Harness h("LFO");
        h.set("period", period);
        h.set("offset", 0.3);
        h.run(0.25);
        EXPECT_DOUBLE_EQ(h.number("value"), 0.3) << "period " << period;
    }
}

TEST(ProcessorPatches, InterpolationCurvesAndRepeatModes) {
    enum { None, Loop, Mirrored };
    enum { Linear, EaseIn, EaseOut, EaseInOut };
    struct Row {
        int repeat, curve;
        double time, expected;
    };
    // From 10 to 20 over 2 s.
    const Row rows[] = {
        {None, Linear, -1.0, 10.0},    {None, Linear, 0.0, 10.0},      {None, Linear, 1.0, 15.0},
        {None, Linear, 2.0, 20.0},     {None, Linear, 9.0, 20.0},      {Loop, Linear, 2.0, 10.0},
        {Loop, Linear, 3.0, 15.0},     {Loop, Linear, 4.5, 12.5},      {Mirrored, Linear, 2.0, 20.0},
        {Mirrored, Linear, 2.5, 17.5}, {Mirrored, Linear, 3.0, 15.0},  {Mirrored, Linear, 4.5, 12.5},
        {None, EaseIn, 1.0, 12.5},     {None, EaseOut, 1.0, 17.5},     {None, EaseInOut, 0.5, 11.25},
        {None, EaseInOut, 1.0, 15.0},  {None, EaseInOut, 1.5, 18.75},  {Loop, EaseIn, 3.0, 12.5},
        {Mirrored, EaseOut, 3.0, 17.5},
    };
    for (const auto& row : rows) {
        Harness h("Interpolation");
        h.set("start", 10.0);
        h.set("end", 20.0);
        h.set("duration", 2.0);
        h.set("repeat", row.repeat);
        h.set("curve", row.curve);
        h.run(row.time);
        EXPECT_NEAR(h.number("value"), row.expected, 1e-9)
            << "repeat " << row.repeat << " curve " << row.curve << " at " << row.time;
    }
}

TEST(ProcessorPatches, InterpolationDefaultsRampZeroToOneInASecondAndHoldsTheEndWithoutDuration) {
    Harness h("Interpolation");
    // The defaults go from 0 to 1 over 1 s, so the value equals the time.
    h.run(0.25);
    EXPECT_NEAR(h.number("value"), 0.25, 1e-9);
    h.run(0.75);
    EXPECT_NEAR(h.number("value"), 0.75, 1e-9);
    // A zero duration jumps straight to the end value, even at time 0.
    h.set("duration", 0.0);
    h.set("end", 4.0);
    h.run(0.0);
    EXPECT_DOUBLE_EQ(h.number("value"), 4.0);
}

// ---------------------------------------------------------------- logic

TEST(ProcessorPatches, ConditionalTests) {
    enum { Equal, NotEqual, Greater, Lower, GreaterOrEqual, LowerOrEqual };
    struct Row {
        int test;
        double a, b, tolerance;
        bool expected;
    };
    // Tolerance widens equality in both directions: 1 and 1.05 within 0.1 count as equal, so
    // Greater and Lower then fail while GreaterOrEqual passes.
    const Row rows[] = {
        {Equal, 1, 1, 0, true},          {Equal, 1, 1.05, 0.1, true},       {Equal, 1, 1.2, 0.1, false},
        {Equal, 1, 2, 0, false},         {NotEqual, 1, 2, 0, true},         {NotEqual, 1, 1.05, 0.1, false},
        {Greater, 2, 1, 0, true},        {Greater, 1, 2, 0, false},         {Greater, 1, 1, 0, false},
        {Greater, 1.05, 1, 0.1, false},  {Lower, 1, 2, 0, true},            {Lower, 2, 1, 0, false},
        {Lower, 0.95, 1, 0.1, false},    {GreaterOrEqual, 1, 1, 0, true},   {GreaterOrEqual, 0.95, 1, 0.1, true},
        {GreaterOrEqual, 0, 1, 0, false}, {LowerOrEqual, 1, 1, 0, true},    {LowerOrEqual, 2, 1, 0, false},
        {LowerOrEqual, -3, 1, 0, true},
    };
    for (const auto& row : rows) {
        Harness h("Conditional");
        h.set("test", row.test);
        h.set("value1", row.a);
        h.set("value2", row.b);
        h.set("tolerance", row.tolerance);
        h.run();
        EXPECT_EQ(h.boolean("result"), row.expected)
            << "test " << row.test << " on " << row.a << ", " << row.b << " within " << row.tolerance;
    }
}

TEST(ProcessorPatches, LogicOperations) {
    struct Row {
        const char* name;
        int operation;
        bool expected[4];  // for (value1, value2) = ff, ft, tf, tt
    };
    const Row rows[] = {
        {"AND", 0, {false, false, false, true}}, {"OR", 1, {false, true, true, true}},
        {"XOR", 2, {false, true, true, false}},  {"NOT", 3, {true, true, false, false}},
        {"NAND", 4, {true, true, true, false}},  {"NOR", 5, {true, false, false, false}},
    };
    for (const auto& row : rows) {
        Harness h("Logic");
        h.set("operation", row.operation);
        for (int i = 0; i < 4; ++i) {
            // Case i sets value1 from its high bit and value2 from its low bit, so i = 2 means
            // value1 true and value2 false; NOT looks at value1 only.
            h.set("value1", i >= 2);
            h.set("value2", i % 2 == 1);
            h.run();
            EXPECT_EQ(h.boolean("result"), row.expected[i]) << row.name << " case " << i;
        }
    }
}

TEST(ProcessorPatches, CounterActsOnRisingEdgesAndResetWins) {
    struct Step {
        bool increment, decrement, reset;
        double count;
    };
    // count is the expected value after each step. Only a false-to-true change acts, a rise of
    // reset sets the count to 0 even when increment rises with it, and a rise of increment and
    // decrement together adds nothing.
    const Step steps[] = {
        {true, false, false, 1},  // a true input at the start is an edge
        {true, false, false, 1},  // held
        {true, true, false, 0},   // only decrement rose
        {false, false, false, 0},
        {true, false, false, 1},
        {false, true, false, 0},
        {false, false, false, 0},
        {false, true, false, -1},  // below zero
        {true, true, false, 0},    // increment rose, decrement held
        {false, false, false, 0},
        {true, true, false, 0},  // both rose: they cancel
        {false, false, false, 0},
        {true, false, false, 1},
        {false, false, false, 1},
        {true, false, false, 2},
        {false, false, true, 0},
        {true, false, true, 1},  // reset held is no new reset
        {false, false, false, 1},
        {true, false, true, 0},  // reset and increment rise together
    };
    Harness h("Counter");
    int n = 0;
    for (const auto& s : steps) {
        h.set("increment", s.increment);
        h.set("decrement", s.decrement);
        h.set("reset", s.reset);
        h.run();
        // The step number names the failing row in the message.
        EXPECT_DOUBLE_EQ(h.number("count"), s.count) << "step " << n;
        ++n;
    }
}

// ---------------------------------------------------------------- structures

TEST(ProcessorPatches, MakeStructureKeysItsInputsInOrder) {
    // The inputs take the keys setting in its own order, not sorted, and the output dictionary
    // keeps that order.
    Harness h("MakeStructure", Dictionary{{"keys", Array{"zeta", "alpha", "mid"}}});
    ASSERT_TRUE(h.patch);
    std::vector<std::string> inputKeys;
    for (const auto& in : h.patch->inputs()) inputKeys.push_back(in->key());
    EXPECT_EQ(inputKeys, (std::vector<std::string>{"zeta", "alpha", "mid"}));

    h.set("zeta", 1);
    h.set("alpha", "text");
    h.set("mid", Array{true});
    h.run();
    const Dictionary* d = h.out("structure").dictionary();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->keys(), (std::vector<std::string>{"zeta", "alpha", "mid"}));
    EXPECT_EQ(*d->find("zeta"), Value(1));
    EXPECT_EQ(*d->find("alpha"), Value("text"));
    EXPECT_EQ(*d->find("mid"), Value(Array{true}));

    // A later change must show up in a rebuilt structure, not in a value cached from the first
    // run.
    h.set("zeta", 2.5);
    h.run();
    ASSERT_TRUE(h.out("structure").dictionary());
    EXPECT_EQ(*h.out("structure").dictionary()->find("zeta"), Value(2.5));
}

TEST(ProcessorPatches, MakeStructureRefusesNodesWithoutUsableKeys) {
    // Each entry fails for one reason: no keys, an empty list, a non-array, a non-string entry, an
    // empty key, or a repeated key.
    const Dictionary bad[] = {
        {},
        {{"keys", Array{}}},
        {{"keys", "a"}},
        {{"keys", Array{"a", 3}}},
        {{"keys", Array{"a", ""}}},
        {{"keys", Array{"a", "b", "a"}}},
    };
    for (const auto& settings : bad) {
        EXPECT_FALSE(factoryError("MakeStructure", settings).empty()) << Value(settings);
    }
}

TEST(ProcessorPatches, StructureKeyMemberLooksUpDictionariesOnly) {
    const Value dict = Dictionary{{"a", 1}, {"b", "x"}};
    struct Row {
        Value structure;
        const char* key;
        Value expected;
    };
    // One patch through all rows: a miss after a hit must clear the output.
    const Row rows[] = {
        {dict, "b", "x"},     {dict, "z", Value()},         {dict, "a", 1},
        {Array{1, 2}, "0", Value()}, {Value(), "a", Value()}, {"plain", "a", Value()},
    };
    Harness h("StructureKeyMember");
    for (const auto& row : rows) {
        h.set("structure", row.structure);
        h.set("key", row.key);
        h.run();
        EXPECT_EQ(h.out("member"), row.expected) << row.structure << " [" << row.key << "]";
        // Kind is compared as well as value, so a miss must give an empty Value.
        EXPECT_EQ(h.out("member").kind(), row.expected.kind()) << row.structure << " [" << row.key << "]";
    }
}

TEST(ProcessorPatches, StructureIndexMemberFollowsArrayAndDictionaryOrder) {
    const Value array = Array{10, 20, 30};
    const Value dict = Dictionary{{"z", "first"}, {"a", "second"}};
    struct Row {
        Value structure;
        int index;
        Value expected;
    };
    // A dictionary is indexed in its insertion order, so 0 gives the value under "z"; an index
    // past the end gives null.
    const Row rows[] = {
        {array, 0, 10},    {array, 2, 30},          {array, 3, Value()}, {dict, 0, "first"},
        {dict, 1, "second"}, {dict, 2, Value()},    {Value(), 0, Value()},
    };
    Harness h("StructureIndexMember");
    for (const auto& row : rows) {
        h.set("structure", row.structure);
        h.set("index", row.index);
        h.run();
        EXPECT_EQ(h.out("member"), row.expected) << row.structure << " [" << row.index << "]";
        EXPECT_EQ(h.out("member").kind(), row.expected.kind()) << row.structure << " [" << row.index << "]";
    }
}

TEST(ProcessorPatches, StructureCountCountsMembers) {
    struct Row {
        Value structure;
        std::int64_t expected;
    };
    // A null structure counts as 0 members, like an empty array.
    const Row rows[] = {
        {Array{1, 2, 3}, 3}, {Dictionary{{"a", 1}, {"b", 2}}, 2}, {Array{}, 0}, {Value(), 0},
    };
    Harness h("StructureCount");
    for (const auto& row : rows) {
        h.set("structure", row.structure);
        h.run();
        EXPECT_EQ(h.out("count"), Value(row.expected)) << row.structure;
    }
}

// ---------------------------------------------------------------- mouse

TEST(ProcessorPatches, MouseFollowsLocationButtonsAndScrollAcrossFrames) {
    struct Frame {
        std::optional<foundation::Point> location;
        int eventType;  // 0: no event this frame
        double x, y;
        bool left, right;
        double scrollX, scrollY;
    };
    // A 200 x 100 area: y spans -0.5..0.5. Scroll events carry deltas (2, -3).
    const Frame frames[] = {
        {foundation::Point{0.5, 0.5}, 0, 0, 0, false, false, 0, 0},
        {foundation::Point{1, 1}, EventType::LeftMouseDown, 1, 0.5, true, false, 0, 0},
        {foundation::Point{0, 0}, 0, -1, -0.5, true, false, 0, 0},
        {foundation::Point{0.75, 0.25}, EventType::RightMouseDown, 0.5, -0.25, true, true, 0, 0},
        {foundation::Point{0.75, 0.25}, EventType::LeftMouseUp, 0.5, -0.25, false, true, 0, 0},
        {foundation::Point{1.5, -0.25}, EventType::ScrollWheel, 2, -0.75, false, true, 2, -3},
        {foundation::Point{1.5, -0.25}, 0, 2, -0.75, false, true, 0, 0},
        {std::nullopt, EventType::RightMouseUp, 2, -0.75, false, false, 0, 0},
        {foundation::Point{0.5, 1}, EventType::KeyDown, 0, 0.5, false, false, 0, 0},
    };
    Harness h("Mouse");
    h.state.width = 200;
    h.state.height = 100;
    int n = 0;
    for (const auto& f : frames) {
        if (f.location) {
            // Each argument is set or removed on every frame, so an event from the previous frame
            // is never seen twice.
            h.arguments.set(QCRuntimeMouseLocationKey, *f.location);
        } else {
            h.arguments.remove(QCRuntimeMouseLocationKey);
        }
        if (f.eventType) {
            // Every event carries the same deltas, but only the ScrollWheel frame shows them as
            // scroll.
            h.arguments.set(QCRuntimeEventKey, event(f.eventType, [](Event& e) {
                                e.deltaX = 2;
                                e.deltaY = -3;
                            }));
        } else {
            h.arguments.remove(QCRuntimeEventKey);
        }
        h.run(n / 60.0);
        EXPECT_NEAR(h.number("x"), f.x, 1e-9) << "frame " << n;
        EXPECT_NEAR(h.number("y"), f.y, 1e-9) << "frame " << n;
        EXPECT_EQ(h.boolean("leftButton"), f.left) << "frame " << n;
        EXPECT_EQ(h.boolean("rightButton"), f.right) << "frame " << n;
        EXPECT_DOUBLE_EQ(h.number("scrollX"), f.scrollX) << "frame " << n;
        EXPECT_DOUBLE_EQ(h.number("scrollY"), f.scrollY) << "frame " << n;
        ++n;
    }
}

TEST(ProcessorPatches, MouseGivesModifiersPenAndGesturesAsTheyCome) {
    struct Frame {
        const char* name;
        std::optional<Value> event;
        std::int64_t flags;
        double pressure, tiltX, magnification, rotation, swipeX, swipeY;
    };
    // Flags, pressure and tilt hold while no event comes; a gesture event without flags sets the
    // flags back to 0, magnification, rotation and swipe last one frame, and a mouse-down replaces
    // pressure and tilt with its own fields.
    const Frame frames[] = {
        {"nothing yet", std::nullopt, 0, 0, 0, 0, 0, 0, 0},
        {"shift down", event(EventType::FlagsChanged, [](Event& e) { e.modifierFlags = 1 << 17; }), 1 << 17, 0, 0, 0, 0, 0, 0},
        {"a pen point", event(EventType::TabletPoint, [](Event& e) {
             e.modifierFlags = 1 << 17;
             e.pressure = 0.25;
             e.tiltX = -0.5;
         }), 1 << 17, 0.25, -0.5, 0, 0, 0, 0},
        {"no event: held", std::nullopt, 1 << 17, 0.25, -0.5, 0, 0, 0, 0},
        {"a pinch step", event(EventType::Magnify, [](Event& e) { e.magnification = 0.1; }), 0, 0.25, -0.5, 0.1, 0, 0, 0},
        {"a turn", event(EventType::Rotate, [](Event& e) { e.rotation = 15; }), 0, 0.25, -0.5, 0, 15, 0, 0},
        {"a swipe up", event(EventType::Swipe, [](Event& e) { e.deltaY = 1; }), 0, 0.25, -0.5, 0, 0, 0, 1},
        {"gestures last one frame", std::nullopt, 0, 0.25, -0.5, 0, 0, 0, 0},
        {"a click", event(EventType::LeftMouseDown, [](Event& e) { e.pressure = 1; }), 0, 1, 0, 0, 0, 0, 0},
    };
    Harness h("Mouse");
    h.state.width = 200;
    h.state.height = 100;
    for (const auto& f : frames) {
        SCOPED_TRACE(f.name);
        if (f.event) h.arguments.set(QCRuntimeEventKey, *f.event);
        else h.arguments.remove(QCRuntimeEventKey);
        h.run();
        EXPECT_EQ(h.out("modifierFlags"), Value(f.flags));
        EXPECT_DOUBLE_EQ(h.number("pressure"), f.pressure);
        EXPECT_DOUBLE_EQ(h.number("tiltX"), f.tiltX);
        EXPECT_DOUBLE_EQ(h.number("magnification"), f.magnification);
        EXPECT_DOUBLE_EQ(h.number("rotation"), f.rotation);
        EXPECT_DOUBLE_EQ(h.number("swipeX"), f.swipeX);
        EXPECT_DOUBLE_EQ(h.number("swipeY"), f.swipeY);
    }
}

TEST(ProcessorPatches, TouchesAreHeldFromBeginToEnd) {
    auto touch = [](int type, std::uint64_t identity, double x, double y) {
        // event() runs the fill callback at once, so capturing identity, x and y by reference
        // cannot outlive them.
        return event(type, [&](Event& e) {
            e.touchIdentity = identity;
            e.locationInWindow = {x, y};
        });
    };
    Harness h("Touches");
    h.state.width = 200;
    h.state.height = 100;  // y spans -0.5..0.5
    // Reads each touch as (id, x, y) in the order the patch lists them.
    auto places = [&] {
        std::vector<std::tuple<std::int64_t, double, double>> out;
        for (const Value& t : *h.out("touches").array()) {
            const Dictionary& d = *t.dictionary();
            out.emplace_back(*d.find("id")->integer(), *d.find("x")->number(), *d.find("y")->number());
        }
        return out;
    };
    using Places = std::vector<std::tuple<std::int64_t, double, double>>;
    // Window (100, 50) is the centre of the 200 × 100 area and maps to (0, 0); (200, 100) maps to
    // (1, 0.5).
    h.arguments.set(QCRuntimeEventKey, touch(EventType::TouchBegan, 70, 100, 50));
    h.run();
    EXPECT_EQ(places(), (Places{{1, 0.0, 0.0}}));
    h.arguments.set(QCRuntimeEventKey, touch(EventType::TouchBegan, 71, 0, 0));
    h.run();
    h.arguments.set(QCRuntimeEventKey, touch(EventType::TouchMoved, 70, 200, 100));
    h.run();
    // Ids count from 1 in the order touches began and are not the events' identities; the touch
    // that moved keeps its id.
    EXPECT_EQ(places(), (Places{{1, 1.0, 0.5}, {2, -1.0, -0.5}}));
    EXPECT_EQ(h.out("count"), Value(std::int64_t{2}));
    h.arguments.set(QCRuntimeEventKey, touch(EventType::TouchEnded, 70, 200, 100));
    h.run();
    h.arguments.set(QCRuntimeEventKey, touch(EventType::TouchBegan, 70, 100, 50));  // the identity, reused
    h.run();
    // After identity 70 ended, beginning it again gives a new id 3, and the remaining touch stays
    // listed ahead of it.
    EXPECT_EQ(places(), (Places{{2, -1.0, -0.5}, {3, 0.0, 0.0}})) << "a new touch gets a new id";
    // Cancelling also removes a touch, so both end up gone.
    h.arguments.set(QCRuntimeEventKey, touch(EventType::TouchCancelled, 71, 0, 0));
    h.run();
    h.arguments.set(QCRuntimeEventKey, touch(EventType::TouchEnded, 70, 0, 0));
    h.run();
    EXPECT_EQ(h.out("count"), Value(std::int64_t{0}));
}

// ---------------------------------------------------------------- keyboard

TEST(ProcessorPatches, KeyboardTracksHeldKeysAcrossKeyDownAndKeyUp) {
    struct Frame {
        Value event;
        bool a, space, up, q, any;
        const char* characters;
        std::int64_t keyCode;
    };
    const auto down = EventType::KeyDown;
    const auto upEvent = EventType::KeyUp;
    // Listed key names match case-insensitively ("Q" is released by a KeyUp carrying "Q" after a
    // down of "q"). characters and keyCode follow only key-down events and hold through key-ups
    // and other events. anyKey stays true while any key is held, even one not in the list.
    const Frame frames[] = {
        {Value(), false, false, false, false, false, "", 0},
        {keyEvent(down, "a", "a", 38), true, false, false, false, true, "a", 38},
        {Value(), true, false, false, false, true, "a", 38},  // still held, no new event
        {keyEvent(down, " ", " ", 49), true, true, false, false, true, " ", 49},
        {keyEvent(upEvent, "a", "a", 38), false, true, false, false, true, " ", 49},
        {keyEvent(down, "q", "Q", 12), false, true, false, true, true, "Q", 12},
        {keyEvent(upEvent, "Q", "Q", 12), false, true, false, false, true, "Q", 12},
        {keyEvent(down, std::string(foundation::KeyCharacter::UpArrow), "", 126), false, true, true, false, true,
         "\uF700", 126},
        {keyEvent(upEvent, " ", " ", 49), false, false, true, false, true, "\uF700", 126},
        {event(EventType::MouseMoved), false, false, true, false, true, "\uF700", 126},
        {keyEvent(upEvent, std::string(foundation::KeyCharacter::UpArrow), "", 126), false, false, false, false,
         false, "\uF700", 126},
        {keyEvent(down, "x", "x", 7), false, false, false, false, true, "x", 7},  // a key nobody listed
        {keyEvent(upEvent, "X", "X", 7), false, false, false, false, false, "x", 7},
    };
    // Each listed name becomes a boolean output of the same name.
    Harness h("Keyboard", Dictionary{{"keys", Array{"a", "space", "Up", "Q"}}});
    ASSERT_TRUE(h.patch);
    int n = 0;
    for (const auto& f : frames) {
        if (f.event.isNull()) {
            h.arguments.remove(QCRuntimeEventKey);
        } else {
            h.arguments.set(QCRuntimeEventKey, f.event);
        }
        h.run(n / 60.0);
        EXPECT_EQ(h.boolean("a"), f.a) << "frame " << n;
        EXPECT_EQ(h.boolean("space"), f.space) << "frame " << n;
        EXPECT_EQ(h.boolean("Up"), f.up) << "frame " << n;
        EXPECT_EQ(h.boolean("Q"), f.q) << "frame " << n;
        EXPECT_EQ(h.boolean("anyKey"), f.any) << "frame " << n;
        EXPECT_EQ(h.out("characters"), Value(f.characters)) << "frame " << n;
        EXPECT_EQ(h.out("keyCode"), Value(f.keyCode)) << "frame " << n;
        ++n;
    }
}

TEST(ProcessorPatches, KeyboardKeyNames) {
    Harness plain("Keyboard");
    ASSERT_TRUE(plain.patch);
    EXPECT_EQ(plain.patch->outputs().size(), 3u);  // characters, keyCode, anyKey

    // Named keys take names or single characters, in any case, including a non-ASCII character.
    Harness named("Keyboard", Dictionary{{"keys", Array{"return", "Tab", "escape", "delete", "down", "left",
                                                         "right", "\u00e9"}}});
    ASSERT_TRUE(named.patch);
    struct Press {
        std::string_view character;
        const char* output;
    };
    const Press presses[] = {
        {foundation::KeyCharacter::Return, "return"},      {foundation::KeyCharacter::Tab, "Tab"},
        {foundation::KeyCharacter::Escape, "escape"},      {foundation::KeyCharacter::Delete, "delete"},
        {foundation::KeyCharacter::DownArrow, "down"},     {foundation::KeyCharacter::LeftArrow, "left"},
        {foundation::KeyCharacter::RightArrow, "right"},   {"\u00e9", "\u00e9"},
    };
    for (const auto& p : presses) {
        // Each press is followed by its release, so only one key is held at a time.
        named.arguments.set(QCRuntimeEventKey, keyEvent(EventType::KeyDown, std::string(p.character)));
        named.run();
        EXPECT_TRUE(named.boolean(p.output)) << p.output;
        named.arguments.set(QCRuntimeEventKey, keyEvent(EventType::KeyUp, std::string(p.character)));
        named.run();
        EXPECT_FALSE(named.boolean(p.output)) << p.output;
    }

    // Refused settings: an unknown name, several characters, an empty name, a non-string entry, a
    // non-array, and a repeated key.
    const Dictionary bad[] = {
        {{"keys", Array{"spacebar"}}}, {{"keys", Array{"ab"}}}, {{"keys", Array{""}}},
        {{"keys", Array{"a", 5}}},     {{"keys", "a"}},         {{"keys", Array{"a", "a"}}},
    };
    for (const auto& settings : bad) {
        EXPECT_FALSE(factoryError("Keyboard", settings).empty()) << Value(settings);
    }
}

}  // namespace
}  // namespace ov::composition
