/*
 * Tests the Lua-backed Script patch without a renderer or GL. The factory is taken once from
 * registerScriptPatch through a capturing registrar; helper functions build a settings dictionary
 * with the script source and input and output port declarations and create the patch, and a small
 * local Renderer evaluates it one epoch at a time with a chosen time. Cases cover conversions
 * between port values and Lua values, when the script reruns, creation and runtime errors with
 * recovery, instruction and memory budgets, the sandbox's limits, and per-patch Lua state.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "composition/Patch.h"
#include "composition/Registry.h"
#include "composition/patches/BuiltIns.h"

using namespace ov::composition;
using namespace ov::foundation;

namespace {

// A fixed 4 by 2 image with no pixel data, enough to check that image values pass through by
// identity.
struct FakeImage : Image {
    int pixelsWide() const override { return 4; }
    int pixelsHigh() const override { return 2; }
};

// Records every class offered to it with the origin "built-in" and accepts each one.
struct CapturingRegistrar : PatchRegistrar {
    std::vector<PatchClass> classes;
    bool registerPatchClass(std::string name, std::string summary, PatchFactory create) override {
        classes.push_back({std::move(name), std::move(summary), std::move(create), "built-in"});
        return true;
    }
};

// The static local is initialised once per test run; if no class named "Script" was registered, it
// holds an empty factory that create turns into an error instead of a call.
const PatchFactory& scriptFactory() {
    static const PatchFactory factory = [] {
        CapturingRegistrar registrar;
        registerScriptPatch(registrar);
        for (const auto& c : registrar.classes) {
            if (c.name == "Script") return c.create;
        }
        return PatchFactory();
    }();
    return factory;
}

// Builds one port declaration; a null defaultValue means no "default" entry at all.
Dictionary port(const char* key, const char* type, Value defaultValue = Value()) {
    Dictionary d{{"key", key}, {"type", type}};
    if (!defaultValue.isNull()) d.set("default", defaultValue);
    return d;
}

std::unique_ptr<Patch> create(Dictionary settings, std::string& error) {
    const PatchFactory& factory = scriptFactory();
    if (!factory) {
        error = "registerScriptPatch registered no \"Script\"";
        return nullptr;
    }
    // Every patch is created with the id "script1".
    return factory(PatchContext{"script1", std::move(settings), {}}, error);
}

// Extra settings are copied first, so script, inputs and outputs given here always override them.
std::unique_ptr<Patch> script(const std::string& source, Array inputs, Array outputs, Dictionary extra = {}) {
    Dictionary settings = extra;
    settings.set("script", source);
    settings.set("inputs", std::move(inputs));
    settings.set("outputs", std::move(outputs));
    std::string error;
    auto patch = create(settings, error);
    EXPECT_TRUE(patch) << error;
    return patch;
}

// Creation must fail with a non-empty message; the message is returned for the caller to check its
// content.
std::string creationError(const std::string& source, Dictionary extra = {}) {
    extra.set("script", source);
    std::string error;
    auto patch = create(extra, error);
    EXPECT_FALSE(patch) << "created from: " << source;
    EXPECT_FALSE(error.empty()) << source;
    return error;
}

// Evaluates patches as a render would, one epoch per run.
class Renderer {
public:
    // Each run reuses the same RenderState, so nextEpoch gives a new epoch every call and the
    // patch treats it as a new frame; arguments point at an empty dictionary owned by this object.
    bool run(Patch& patch, double time = 0) {
        state_.time = time;
        state_.arguments = &arguments_;
        return patch.evaluate(state_, state_.nextEpoch());
    }

private:
    Dictionary arguments_;
    RenderState state_;
};

// A missing port fails the test and reads as a null Value, so later comparisons report instead of
// crashing.
Value out(const Patch& patch, const char* key = "out") {
    const OutputPort* p = patch.output(key);
    EXPECT_TRUE(p) << key;
    return p ? p->value() : Value();
}

}  // namespace

TEST(Script, RegistersTheScriptClass) {
    CapturingRegistrar registrar;
    registerScriptPatch(registrar);
    // registerScriptPatch registers exactly one class, which scriptFactory relies on when it
    // searches by name.
    ASSERT_EQ(registrar.classes.size(), 1u);
    EXPECT_EQ(registrar.classes[0].name, "Script");
    EXPECT_FALSE(registrar.classes[0].summary.empty());
}

TEST(Script, ComputesOutputsFromInputsAndTime) {
    auto patch = script(R"(
        function main(inputs, time)
            local result = {sum = inputs.a + inputs.b * time, label = inputs.name .. "!"}
            if inputs.a > 0 then result.positive = inputs.a end
            return result
        end)",
                        Array{port("a", "number"), port("b", "index"), port("name", "string")},
                        Array{port("sum", "number"), port("label", "string"), port("positive", "number", -1.0)});
    ASSERT_TRUE(patch);
    EXPECT_EQ(patch->className(), "Script");
    // No timeDependent setting was given, so the default makes the script depend on time.
    EXPECT_TRUE(patch->dependsOnTime());
    Renderer r;
    patch->input("a")->setValue(1.5);
    patch->input("b")->setValue(2);
    patch->input("name")->setValue("hi");
    EXPECT_TRUE(r.run(*patch, 10));
    // sum is a + b * time = 1.5 + 2 * 10 = 21.5, and a > 0 so positive is set to 1.5.
    EXPECT_EQ(out(*patch, "sum"), Value(21.5));
    EXPECT_EQ(out(*patch, "label"), Value("hi!"));
    EXPECT_EQ(out(*patch, "positive"), Value(1.5));

    // Time alone changes the result; an output main leaves out keeps its value.
    patch->input("a")->setValue(-1.0);
    r.run(*patch, 0.5);
    // At time 0.5, sum is -1 + 2 * 0.5 = 0; a is not positive, main leaves positive out, and it
    // keeps 1.5 from the run before.
    EXPECT_EQ(out(*patch, "sum"), Value(0.0));
    EXPECT_EQ(out(*patch, "positive"), Value(1.5));
    r.run(*patch, 3);
    // At time 3 the sum is -1 + 2 * 3 = 5.
    EXPECT_EQ(out(*patch, "sum"), Value(5.0));
    EXPECT_TRUE(patch->error().empty()) << patch->error();
}

TEST(Script, TimeIndependentScriptRunsOnlyWhenAnInputChanges) {
    // A global in the script counts how many times main ran and returns the count.
    const char* counter = "calls = 0\nfunction main(inputs) calls = calls + 1 return {out = calls} end";
    for (bool timeDependent : {true, false}) {
        auto patch = script(counter, Array{port("x", "number")}, Array{port("out", "index")},
                            Dictionary{{"timeDependent", timeDependent}});
        ASSERT_TRUE(patch);
        EXPECT_EQ(patch->dependsOnTime(), timeDependent);
        Renderer r;
        for (double t : {0.0, 1.0, 2.0}) r.run(*patch, t);
        // Three runs at different times call main three times when it depends on time, but only
        // once otherwise, since the inputs never changed.
        EXPECT_EQ(out(*patch), Value(timeDependent ? 3 : 1));
        patch->input("x")->setValue(5.0);
        r.run(*patch, 3);
        // Changing x forces one more call in both modes: 4 and 2.
        EXPECT_EQ(out(*patch), Value(timeDependent ? 4 : 2));
    }
}

TEST(Script, ReturnedValuesAreConvertedByTheOutputType) {
    struct Case {
        const char* type;
        const char* expression;
        Value expected;
        Value::Kind kind;
    };
    // index rounds 2.6 to 3, limits -4 to 0 and parses '7'; boolean treats 0 as false and 'yes' as
    // true; colour fills a missing alpha with 1 and missing named channels with 0; structure wraps
    // a scalar in an array; virtual keeps Lua's integer and float kinds, a full 64-bit integer and
    // an embedded NUL byte.
    const Case cases[] = {
        {"index", "2.6", 3, Value::Kind::Integer},
        {"index", "-4", 0, Value::Kind::Integer},
        {"index", "'7'", 7, Value::Kind::Integer},
        {"number", "3", 3.0, Value::Kind::Real},
        {"number", "'2.5'", 2.5, Value::Kind::Real},
        {"boolean", "0", false, Value::Kind::Boolean},
        {"boolean", "'yes'", true, Value::Kind::Boolean},
        {"string", "42", "42", Value::Kind::String},
        {"string", "1.5", "1.5", Value::Kind::String},
        {"string", "true", "true", Value::Kind::String},
        {"color", "{1, 0.5, 0.25}", Color{1, 0.5, 0.25, 1}, Value::Kind::Color},
        {"color", "{red = 1, alpha = 0.5}", Color{1, 0, 0, 0.5}, Value::Kind::Color},
        {"structure", "7", Array{7}, Value::Kind::Array},
        {"structure", "{a = {1, 2}}", Dictionary{{"a", Array{1, 2}}}, Value::Kind::Dictionary},
        {"virtual", "3", 3, Value::Kind::Integer},
        {"virtual", "3.0", 3.0, Value::Kind::Real},
        {"virtual", "1 << 62", std::int64_t{1} << 62, Value::Kind::Integer},
        {"virtual", "'\\0x'", std::string("\0x", 2), Value::Kind::String},
    };
    for (const auto& c : cases) {
        std::string source = std::string("function main() return {out = ") + c.expression + "} end";
        auto patch = script(source, {}, Array{port("out", c.type)});
        ASSERT_TRUE(patch) << source;
        Renderer r;
        r.run(*patch);
        EXPECT_EQ(out(*patch), c.expected) << c.type << " from " << c.expression;
        // The kind is checked separately because values of different kinds could still compare
        // equal.
        EXPECT_EQ(out(*patch).kind(), c.kind) << c.type << " from " << c.expression;
    }
}

TEST(Script, TablesBecomeStructures) {
    struct Case {
        const char* name;
        const char* expression;
        Value expected;
        std::vector<std::string> keys;  // the dictionary's key order, when it is one
    };
    // Tables with only keys 1..n become arrays; anything else becomes a dictionary with sorted
    // string keys. Key 0 or a gap breaks the sequence. Non-string keys are written as tostring
    // would: 2^63 is a float printed with 14 significant digits, and 2^46 + 0.5 rounds at 14
    // digits to 70368744177664 and gains ".0" as a whole float. A string '1' beats the integer 1,
    // and an empty table is an empty array.
    const Case cases[] = {
        {"nested", "{name = 'n', list = {1, 2.5, {x = true}}, inner = {deeper = {}}}",
         Dictionary{{"inner", Dictionary{{"deeper", Array{}}}},
                    {"list", Array{1, 2.5, Dictionary{{"x", true}}}},
                    {"name", "n"}},
         {"inner", "list", "name"}},
        {"keys are sorted", "{zeta = 1, alpha = 2, mid = 3}", Dictionary{{"alpha", 2}, {"mid", 3}, {"zeta", 1}},
         {"alpha", "mid", "zeta"}},
        {"sequence", "{'a', 'b', 'c'}", Array{"a", "b", "c"}, {}},
        {"sequence with a hole", "{[1] = 1, [3] = 3}", Dictionary{{"1", 1}, {"3", 3}}, {"1", "3"}},
        {"sequence plus a name", "{10, 20, x = 1}", Dictionary{{"1", 10}, {"2", 20}, {"x", 1}}, {"1", "2", "x"}},
        {"zero is not in a sequence", "{[0] = 'z', [1] = 'a'}", Dictionary{{"0", "z"}, {"1", "a"}}, {"0", "1"}},
        {"keys written as tostring does", "{[true] = 1, [2.5] = 2, [-3] = 3, [2^63] = 4, [2^46 + 0.5] = 5}",
         Dictionary{{"-3", 3}, {"2.5", 2}, {"70368744177664.0", 5}, {"9.2233720368548e+18", 4}, {"true", 1}},
         {"-3", "2.5", "70368744177664.0", "9.2233720368548e+18", "true"}},
        {"a string key wins over the same text", "{[1] = 'integer', ['1'] = 'string', [2] = 'two'}",
         Dictionary{{"1", "string"}, {"2", "two"}}, {"1", "2"}},
        {"empty table", "{}", Array{}, {}},
    };
    for (const auto& c : cases) {
        std::string source = std::string("function main() return {out = ") + c.expression + "} end";
        auto patch = script(source, {}, Array{port("out", "structure")});
        ASSERT_TRUE(patch) << c.name;
        Renderer r;
        r.run(*patch);
        Value v = out(*patch);
        EXPECT_EQ(v, c.expected) << c.name << ": " << v;
        EXPECT_EQ(v.kind(), c.expected.kind()) << c.name;
        if (v.dictionary()) {
            // Key order is compared as well, because dictionary equality alone would not prove the
            // keys were sorted.
            EXPECT_EQ(v.dictionary()->keys(), c.keys) << c.name;
        }
    }
}

TEST(Script, InputValuesReachLuaAsTables) {
    // The event fields set here must reach Lua as a table with the same names.
    auto event = std::make_shared<Event>();
    event->type = EventType::KeyDown;
    event->keyCode = 36;
    event->characters = "\r";
    event->isARepeat = true;
    event->locationInWindow = {3, 4};
    event->modifierFlags = 1u << 20;
    struct Case {
        const char* name;
        Value input;
        Value expected;   // what comes back on a virtual output
        const char* luaType;  // type() in Lua, math.type for numbers
    };
    // Integers and floats stay distinct in Lua, even 2.0; colours, points, sizes and rects arrive
    // as tables with named fields and return as dictionaries; a URL arrives as its string.
    const Case cases[] = {
        {"null", Value(), Value(), "nil"},
        {"integer", 5, 5, "integer"},
        {"real", 2.5, 2.5, "float"},
        {"whole real", 2.0, 2.0, "float"},
        {"string", "text", "text", "string"},
        {"boolean", true, true, "boolean"},
        {"nested array", Array{1, Array{"x"}, Dictionary{{"k", 2}}}, Array{1, Array{"x"}, Dictionary{{"k", 2}}},
         "table"},
        {"dictionary", Dictionary{{"b", 1}, {"a", Array{}}}, Dictionary{{"a", Array{}}, {"b", 1}}, "table"},
        {"colour", Color{0.25, 0.5, 0.75, 1}, Dictionary{{"alpha", 1.0}, {"blue", 0.75}, {"green", 0.5}, {"red", 0.25}},
         "table"},
        {"point", Point{1, 2}, Dictionary{{"x", 1.0}, {"y", 2.0}}, "table"},
        {"size", Size{3, 4}, Dictionary{{"height", 4.0}, {"width", 3.0}}, "table"},
        {"rect", Rect{{1, 2}, {3, 4}}, Dictionary{{"height", 4.0}, {"width", 3.0}, {"x", 1.0}, {"y", 2.0}}, "table"},
        {"url", Url{"file:///a"}, "file:///a", "string"},
    };
    const char* source = R"(
        function main(inputs)
            local v = inputs.v
            return {out = v, luaType = math.type(v) or type(v)}
        end)";
    for (const auto& c : cases) {
        auto patch = script(source, Array{port("v", "virtual")}, Array{port("out", "virtual"), port("luaType", "string")});
        ASSERT_TRUE(patch);
        patch->input("v")->setValue(c.input);
        Renderer r;
        r.run(*patch);
        EXPECT_EQ(out(*patch), c.expected) << c.name << ": " << out(*patch);
        EXPECT_EQ(out(*patch).kind(), c.expected.kind()) << c.name;
        EXPECT_EQ(out(*patch, "luaType"), Value(c.luaType)) << c.name;
    }

    auto patch = script(R"(
        function main(inputs)
            local e = inputs.v
            return {out = {e.type, e.keyCode, e.characters, e.isARepeat, e.locationInWindow.y, e.modifierFlags,
                           math.type(e.keyCode), e.deltaX}}
        end)",
                        Array{port("v", "virtual")}, Array{port("out", "structure")});
    ASSERT_TRUE(patch);
    patch->input("v")->setValue(EventRef(event));
    Renderer r;
    r.run(*patch);
    // keyCode stays a Lua integer, locationInWindow.y comes back as the float 4.0, and deltaX,
    // never set, reads as 0.0.
    EXPECT_EQ(out(*patch), Value(Array{EventType::KeyDown, 36, "\r", true, 4.0, 1 << 20, "integer", 0.0}))
        << out(*patch) << " " << patch->error();
}

TEST(Script, ImagesPassThroughUnchanged) {
    // Watches the image after every strong reference in the test is gone, to show that the patch
    // and its Lua state let go of it.
    std::weak_ptr<const Image> watch;
    {
        auto image = std::make_shared<FakeImage>();
        watch = image;
        auto patch = script(R"(
            function main(inputs)
                local img = inputs.image
                return {out = img, list = {img, img}, kind = type(img), meta = tostring(getmetatable(img))}
            end)",
                            Array{port("image", "image")},
                            Array{port("out", "image"), port("list", "structure"), port("kind", "string"),
                                  port("meta", "string")});
        ASSERT_TRUE(patch);
        patch->input("image")->setValue(ImageRef(image));
        Renderer r;
        r.run(*patch);
        // The same shared pointer comes back, not a copy of the pixels.
        EXPECT_EQ(out(*patch).image(), image);
        EXPECT_EQ(out(*patch, "list"), Value(Array{ImageRef(image), ImageRef(image)}));
        EXPECT_EQ(out(*patch, "kind"), Value("userdata"));
        // getmetatable returns the protection value false instead of the metatable, so scripts
        // cannot reach it.
        EXPECT_EQ(out(*patch, "meta"), Value("false")) << "the metatable is protected";

        // Without an image the script sees nil, and a nil entry leaves its output as it was.
        patch->input("image")->setValue(Value());
        r.run(*patch);
        EXPECT_EQ(out(*patch, "kind"), Value("nil"));
        // A list of two nils is an empty table, and an empty table becomes an empty array.
        EXPECT_EQ(out(*patch, "list"), Value(Array{}));
        // An out entry of nil is left out of the table, so the output keeps the image from the run
        // before.
        EXPECT_EQ(out(*patch).image(), image);
    }
    // Leaving the block destroys the patch; expiry proves nothing else kept the image alive.
    EXPECT_TRUE(watch.expired()) << "the Lua state let go of the image";
}

TEST(Script, CreationRefusesBadScriptsWithLuasMessage) {
    struct Case {
        const char* name;
        const char* source;
        const char* expected;  // part of the error
    };
    // The chunk is named "script", so Lua's messages carry "script:line:". Top-level code runs
    // during creation under the instruction budget, main must exist and be a function, and binary
    // chunks are refused.
    const Case cases[] = {
        {"syntax error", "function main()\n  return {\nend", "script:3:"},
        {"error at the top level", "local x = 1\nerror('boom')\nfunction main() end", "script:2: boom"},
        {"runtime error at the top level", "\n\nlocal y = nil + 1", "script:3:"},
        {"no main", "function mane() end", "main"},
        {"main is not a function", "main = 3", "main"},
        {"empty script", "", "main"},
        {"binary chunk", "\x1bLua", "binary"},
        {"endless top level", "while true do end", "instruction budget exceeded"},
    };
    for (const auto& c : cases) {
        std::string error = creationError(c.source);
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
    }
    std::string error;
    // Settings without a script entry are refused with a message naming it.
    EXPECT_FALSE(create(Dictionary{{"inputs", Array{}}}, error));
    EXPECT_NE(error.find("script"), std::string::npos) << error;
}

TEST(Script, CreationRefusesBadSettings) {
    struct Case {
        const char* name;
        Dictionary settings;
        const char* expected;  // part of the error
    };
    // Port errors name the list and index, such as inputs[1] for the second entry, plus the key
    // and bad type where there is one; budgets must be positive whole numbers, and a memory budget
    // below what a Lua state needs is refused.
    const Case cases[] = {
        {"port without key", Dictionary{{"inputs", Array{port("a", "number"), Dictionary{{"type", "number"}}}}},
         "inputs[1]"},
        {"unknown type", Dictionary{{"outputs", Array{port("speed", "vector")}}}, "outputs[0] \"speed\""},
        {"unknown type names it", Dictionary{{"outputs", Array{port("speed", "vector")}}}, "vector"},
        {"duplicate key", Dictionary{{"inputs", Array{port("a", "number"), port("a", "string")}}}, "inputs[1]"},
        {"entry not a dictionary", Dictionary{{"inputs", Array{"a"}}}, "inputs[0]"},
        {"ports not an array", Dictionary{{"outputs", "a"}}, "outputs"},
        {"minimum not a number", Dictionary{{"inputs", Array{Dictionary{{"key", "a"}, {"min", "low"}}}}}, "min"},
        {"name not a string", Dictionary{{"inputs", Array{Dictionary{{"key", "a"}, {"name", 3}}}}}, "name"},
        {"timeDependent not a boolean", Dictionary{{"timeDependent", "no"}}, "timeDependent"},
        {"zero instructions", Dictionary{{"instructionBudget", 0}}, "instructionBudget"},
        {"fractional memory", Dictionary{{"memoryBudget", 1.5}}, "memoryBudget"},
        {"memory budget too small for a state", Dictionary{{"memoryBudget", 512}}, "memory"},
    };
    for (const auto& c : cases) {
        Dictionary settings = c.settings;
        settings.set("script", "function main() end");
        std::string error;
        EXPECT_FALSE(create(settings, error)) << c.name;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
    }

    // Declared attributes reach the ports; the same key may be an input and an output.
    auto patch = script("function main() end",
                        Array{Dictionary{{"key", "a"}, {"type", "number"}, {"name", "Amount"}, {"default", 2},
                                         {"min", 0}, {"max", 10}},
                              Dictionary{{"key", "v"}}},
                        Array{port("a", "index", 4.4)});
    ASSERT_TRUE(patch);
    const auto& a = patch->input("a")->declaration();
    EXPECT_EQ(a.type, PortType::Number);
    EXPECT_EQ(a.displayName(), "Amount");
    // The integer default 2 becomes 2.0 on a number port.
    EXPECT_EQ(patch->input("a")->value(), Value(2.0));
    EXPECT_EQ(a.minimum, 0.0);
    EXPECT_EQ(a.maximum, 10.0);
    EXPECT_EQ(patch->input("v")->type(), PortType::Virtual);
    // The output's default 4.4 rounds to 4 on an index port, before main has ever run.
    EXPECT_EQ(out(*patch, "a"), Value(4));
}

TEST(Script, RuntimeErrorsBecomeNodeErrorsAndTheNodeRecovers) {
    struct Case {
        const char* name;
        const char* failure;   // the body of main when inputs.fail is set
        const char* expected;  // part of the node error
    };
    const Case cases[] = {
        {"error()", "error('negative input')", "script:4: negative input"},
        {"arithmetic on nil", "local z = inputs.missing + 1", "script:4:"},
        {"error with a table", "error({})", "table"},
        {"main returns a number", "return 42", "number"},
        {"a function has no port value", "return {out = print}", "function"},
        {"a table that contains itself", "local t = {} t.self = {t} return {out = t}", "contains itself"},
        {"tables nested too deeply",
         "local t = {} for i = 1, 200 do t = {t} end return {out = t}", "levels deep"},
    };
    for (const auto& c : cases) {
        std::string source = std::string("function main(inputs)\n") +
                             "    if inputs.fail then\n"
                             "        local _ = 0\n"
                             "        " + c.failure + "\n"
                             "    end\n"
                             "    return {out = {inputs.x}, count = inputs.x}\n"
                             "end";
        auto patch = script(source, Array{port("fail", "boolean"), port("x", "number")},
                            Array{port("out", "structure"), port("count", "index", 5)});
        ASSERT_TRUE(patch) << c.name;
        Renderer r;
        patch->input("x")->setValue(1.0);
        EXPECT_TRUE(r.run(*patch));
        EXPECT_EQ(out(*patch, "count"), Value(1));

        patch->input("fail")->setValue(true);
        EXPECT_FALSE(r.run(*patch)) << c.name;
        EXPECT_NE(patch->error().find(c.expected), std::string::npos) << c.name << ": " << patch->error();
        // After a failed run every output returns to its default: count to its declared 5, out to
        // null because it has no default.
        EXPECT_EQ(out(*patch, "count"), Value(5)) << c.name << ": outputs back at their defaults";
        EXPECT_TRUE(out(*patch, "out").isNull()) << c.name;

        patch->input("fail")->setValue(false);
        patch->input("x")->setValue(2.0);
        // Clearing fail and changing x makes main run again; a successful run clears the error and
        // writes fresh outputs.
        EXPECT_TRUE(r.run(*patch)) << c.name;
        EXPECT_EQ(patch->error(), "") << c.name;
        EXPECT_EQ(out(*patch, "count"), Value(2)) << c.name;
        EXPECT_EQ(out(*patch, "out"), Value(Array{2.0})) << c.name;
    }
}

TEST(Script, InstructionBudgetStopsEndlessScripts) {
    struct Case {
        const char* name;
        const char* loop;
        const char* budget;  // null: the default
    };
    // The budget cannot be escaped by tail calls, by pcall catching its error, or by an xpcall
    // handler that loops; a finite loop of 10000 steps still exceeds a budget of 1000.
    const Case cases[] = {
        {"endless loop", "while true do end", nullptr},
        {"endless recursion in a tail call", "local function f() return f() end f()", nullptr},
        {"loop that catches the budget error", "while true do pcall(function() while true do end end) end", nullptr},
        {"error handler that loops", "xpcall(function() error('x') end, function() while true do end end) while true do end",
         nullptr},
        {"finite loop over a small budget", "for i = 1, 10000 do end", "1000"},
    };
    for (const auto& c : cases) {
        Dictionary extra;
        if (c.budget) extra.set("instructionBudget", std::stoll(c.budget));
        std::string source = std::string("function main(inputs)\n  if inputs.loop then ") + c.loop +
                             " end\n  return {out = 1}\nend";
        auto patch = script(source, Array{port("loop", "boolean")}, Array{port("out", "number")}, extra);
        ASSERT_TRUE(patch) << c.name;
        Renderer r;
        patch->input("loop")->setValue(true);
        EXPECT_FALSE(r.run(*patch)) << c.name;
        EXPECT_NE(patch->error().find("instruction budget exceeded"), std::string::npos)
            << c.name << ": " << patch->error();
        EXPECT_NE(patch->error().find("script:2:"), std::string::npos) << c.name << ": " << patch->error();
        // A number output with no declared default falls back to 0.0 after the failed run.
        EXPECT_EQ(out(*patch), Value(0.0));

        patch->input("loop")->setValue(false);
        EXPECT_TRUE(r.run(*patch)) << c.name;
        EXPECT_EQ(patch->error(), "") << c.name;
        EXPECT_EQ(out(*patch), Value(1.0)) << c.name;
    }

    // The budget is per run, not per patch.
    auto patch = script("function main() for i = 1, 300 do end return {} end", {}, {},
                        Dictionary{{"instructionBudget", 2000}});
    ASSERT_TRUE(patch);
    Renderer r;
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(r.run(*patch, i)) << patch->error();
}

TEST(Script, MemoryBudgetStopsHogs) {
    struct Case {
        const char* name;
        const char* hog;
        std::int64_t memoryBudget;  // 0: the default
    };
    // Default budget for the first two cases; 1 << 20 bytes, 1 MiB, for the others. The
    // table.concat case joins 64 strings of 64 KiB into 4 MiB twice.
    const Case cases[] = {
        {"string.rep bomb", "local s = string.rep('x', 100 * 1024 * 1024)", 0},
        {"doubling string", "local s = 'x' while true do s = s .. s end", 0},
        {"growing table", "local t = {} for i = 1, 1e9 do t[i] = {i} end", 1 << 20},
        {"table.concat", "local t = {} for i = 1, 64 do t[i] = string.rep('y', 1 << 16) end "
                         "local s = table.concat(t) .. table.concat(t)", 1 << 20},
    };
    for (const auto& c : cases) {
        // A very large instruction budget makes sure memory, not instructions, is what stops each
        // hog.
        Dictionary extra{{"instructionBudget", 1'000'000'000}};
        if (c.memoryBudget) extra.set("memoryBudget", c.memoryBudget);
        std::string source = std::string("function main(inputs)\n  if inputs.hog then ") + c.hog +
                             " end\n  return {out = 1}\nend";
        auto patch = script(source, Array{port("hog", "boolean")}, Array{port("out", "number")}, extra);
        ASSERT_TRUE(patch) << c.name;
        Renderer r;
        patch->input("hog")->setValue(true);
        EXPECT_FALSE(r.run(*patch)) << c.name;
        EXPECT_NE(patch->error().find("not enough memory"), std::string::npos) << c.name << ": " << patch->error();
        EXPECT_EQ(out(*patch), Value(0.0));

        patch->input("hog")->setValue(false);
        // The same Lua state keeps working after running out of memory, and the next run succeeds.
        EXPECT_TRUE(r.run(*patch)) << c.name << ": " << patch->error();
        EXPECT_EQ(out(*patch), Value(1.0)) << c.name;
    }
}

TEST(Script, SandboxOffersNoWayOut) {
    auto patch = script(R"(
        function main()
            local dump = string.dump(function() return 1 end)
            local binary, why = load(dump, "b", "b")
            local viaReader, _ = load(function() local d = dump dump = nil return d end)
            local text = load("return 1 + 1")
            local env = load("return x", "env", "t", {x = 5})
            local gcSet, gcWhy = pcall(setmetatable, {}, {__gc = function() while true do end end})
            local indexed = setmetatable({}, {__index = {a = 1}}).a
            local caught, handled = xpcall(function(a) error("e" .. a) end, function(m) return "handled " .. m end, 1)
            return {
                gc = tostring(gcSet) .. " " .. gcWhy,
                indexed = indexed,
                xpcall = tostring(caught) .. " " .. handled,
                xpcallResults = {xpcall(function(...) return select("#", ...), ... end, print, 1, 2)},
                missing = {type(io), type(os), type(require), type(dofile), type(loadfile), type(debug),
                           type(package), type(coroutine)},
                binary = tostring(binary) .. " " .. why,
                viaReader = tostring(viaReader),
                text = text(),
                env = env(),
            }
        end)",
                        {},
                        Array{port("missing", "structure"), port("binary", "string"), port("viaReader", "string"),
                              port("text", "index"), port("env", "index"), port("gc", "string"),
                              port("indexed", "index"), port("xpcall", "string"), port("xpcallResults", "structure")});
    ASSERT_TRUE(patch);
    Renderer r;
    EXPECT_TRUE(r.run(*patch)) << patch->error();
    // io, os, require, dofile, loadfile, debug, package and coroutine are all absent from the
    // script's environment.
    EXPECT_EQ(out(*patch, "missing"), Value(Array{"nil", "nil", "nil", "nil", "nil", "nil", "nil", "nil"}));
    std::string binary = *out(*patch, "binary").string();
    // Loading a binary chunk with mode "b" returns nil plus a message mentioning binary, and a
    // reader function handing over the dumped chunk yields nil too.
    EXPECT_EQ(binary.rfind("nil ", 0), 0u) << binary;
    EXPECT_NE(binary.find("binary"), std::string::npos) << binary;
    EXPECT_EQ(out(*patch, "viaReader"), Value("nil"));
    // Text chunks still load, with or without a custom environment table.
    EXPECT_EQ(out(*patch, "text"), Value(2));
    EXPECT_EQ(out(*patch, "env"), Value(5));
    // Setting a __gc metamethod is refused with this exact message, while __index works normally.
    EXPECT_EQ(out(*patch, "gc"), Value("false scripts cannot set finalizers (__gc)"));
    EXPECT_EQ(out(*patch, "indexed"), Value(1));
    EXPECT_EQ(out(*patch, "xpcall"), Value("false handled script:10: e1"));
    // xpcall passes extra arguments to the function: the handler print is not called, and the
    // results are true, the count 2, then 1 and 2.
    EXPECT_EQ(out(*patch, "xpcallResults"), Value(Array{true, 2, 1, 2}));
}

TEST(Script, EachPatchHasItsOwnState) {
    // The counter n is a global, so the two patches would share it if they shared a Lua state.
    const char* source = "n = 0\nfunction main(inputs) n = n + inputs.step return {out = n} end";
    auto first = script(source, Array{port("step", "index")}, Array{port("out", "index")});
    auto second = script(source, Array{port("step", "index")}, Array{port("out", "index")});
    ASSERT_TRUE(first && second);
    first->input("step")->setValue(1);
    second->input("step")->setValue(10);
    Renderer r;
    // No timeDependent setting means the default, which reruns main on every run because time
    // changes.
    for (int i = 0; i < 3; ++i) {
        r.run(*first, i);
        r.run(*second, i);
    }
    EXPECT_EQ(out(*first), Value(3));
    // Three runs add 1 each to the first patch's n and 10 each to the second's: 3 and 30.
    EXPECT_EQ(out(*second), Value(30));
}
