/*
 * Tests the expression parser and the patch built on it. Most checks parse a text, bind each
 * reported variable by position from a name map, and compare the result within a relative
 * tolerance. Other tests cover variable order, IEEE results for bad arithmetic, parse errors with
 * their column, the limits on depth and length, and that evaluation never allocates. That last
 * check uses a replaced global operator new that counts calls on the current thread. The patch
 * tests register the expression patch through a map-backed registrar, build it from a settings
 * dictionary, and drive its number inputs directly or through a connected output port.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <new>
#include <numbers>
#include <string>
#include <vector>

#include "composition/Expression.h"
#include "composition/Patch.h"
#include "composition/Registry.h"
#include "composition/patches/BuiltIns.h"

using namespace ov::composition;
using ov::foundation::Dictionary;
using ov::foundation::Value;

// Counts allocations on the thread that asks for it, so evaluation can be
// shown not to allocate. The replacement serves the whole test program.
namespace {
// Thread-local, so only allocations made on the test's own thread while the flag is set are
// counted; work on other threads cannot disturb the count.
thread_local bool tCountingAllocations = false;
thread_local std::size_t tAllocations = 0;
}  // namespace

// Kept out of line: inlined, the compiler sees `new T` paired with free()
// and warns of a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
    if (tCountingAllocations) ++tAllocations;
    // A zero-byte request is raised to one byte, so a null from malloc always means memory ran
    // out, and operator new must then throw rather than return null.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Both the unsized and the sized delete go to free(), pairing with the malloc() in the replaced
// new.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Default bindings for evaluateText. The table's expected values assume x = 3 and y = -2. "e2" is
// a variable, while "e" is a constant and "1e2" is a number, which the case "e2 + 1e2" = 5 + 100 =
// 105 relies on.
const std::map<std::string, double> kBindings = {
    {"x", 3}, {"y", -2}, {"$WIDTH", 640}, {"$HEIGHT", 480}, {"size", 100}, {"_a1", 7}, {"e2", 5},
};

// Builds the value list in the order of variables() and uses at(), which throws if the text names
// a variable with no binding. A parse failure adds a non-fatal failure and returns NaN, so the
// caller's comparison fails as well.
double evaluateText(const std::string& text, const std::map<std::string, double>& bindings = kBindings) {
    std::string error;
    auto e = Expression::parse(text, &error);
    if (!e) {
        ADD_FAILURE() << text << ": " << error;
        return std::nan("");
    }
    std::vector<double> values;
    // evaluate() binds values by position, so this order must match variables() exactly.
    for (const auto& name : e->variables()) values.push_back(bindings.at(name));
    return e->evaluate(values);
}

// Returns the parser's message and also fails the test if the text unexpectedly parses.
std::string parseError(const std::string& text) {
    std::string error;
    auto e = Expression::parse(text, &error);
    EXPECT_FALSE(e) << text << " parsed";
    return error;
}

struct Case {
    const char* text;
    double expected;
};

constexpr double kPi = std::numbers::pi;

// Some worked cases: "2 + 7 % 4 * 2" runs % and * left to right, giving 3 * 2 = 6, then 6 + 2 = 8.
// "-7 % 3" = -1 keeps the dividend's sign, while mod(-1, 3) = 2 does not. "-2 ^ 2" = -4 shows that
// ^ binds tighter than unary minus. "3 > 2 > 1" is (1) > 1 = 0.
const Case kCases[] = {
    // precedence and associativity
    {"1 + 2 * 3", 7},
    {"(1 + 2) * 3", 9},
    {"10 - 4 - 3", 3},
    {"64 / 4 / 2", 8},
    {"2 + 7 % 4 * 2", 8},
    {"-7 % 3", -1},
    {"2 ^ 3 ^ 2", 512},
    {"(2 ^ 3) ^ 2", 64},
    {"-2 ^ 2", -4},
    {"(-2) ^ 2", 4},
    {"2 ^ -1", 0.5},
    {"2 * 3 ^ 2", 18},
    {"-x", -3},
    {"- -x", 3},
    {"+x", 3},
    {"!0", 1},
    {"!5", 0},
    {"!!7", 1},
    {"-!0", -1},
    {"!0 + 1", 2},
    // comparisons and logic give 1 or 0
    {"1 + 2 < 4", 1},
    {"3 > 2 > 1", 0},
    {"1 < 2 == 2 < 3", 1},
    {"2 <= 2", 1},
    {"2 >= 3", 0},
    {"2 == 2.0", 1},
    {"1 != 1", 0},
    {"2 && 3", 1},
    {"0 || 0.5", 1},
    {"0 && 1", 0},
    {"1 || 0 && 0", 1},
    {"(1 || 0) && 0", 0},
    // ternary: lowest precedence, right-associative
    {"x > 2 ? 10 : 20", 10},
    {"0 ? 1 : 0 ? 2 : 3", 3},
    {"1 ? 0 ? 4 : 5 : 6", 5},
    {"x < 0 ? 1 : y < 0 ? 2 : 3", 2},
    {"1 - 1 ? 7 : 8", 8},
    {"(0 ? 1 : 2) * 3", 6},
    {"-(0 ? 1 : 2)", -2},
    {"1 + (x ? 10 : 20) * 2", 21},
    // numbers and constants
    {"1.5", 1.5},
    {".5 + .25", 0.75},
    {"5.", 5},
    {"1e-3 * 1000", 1},
    {"2.5E2", 250},
    {"1e+2", 100},
    {"pi", kPi},
    {"2 * e", 2 * std::numbers::e},
    {"e2 + 1e2", 105},
    {"true + true", 2},
    {"false", 0},
    // functions
    {"sin(pi / 2)", 1},
    {"cos(0)", 1},
    {"tan(pi / 4)", 1},
    {"asin(1)", kPi / 2},
    {"acos(-1)", kPi},
    {"atan(1)", kPi / 4},
    {"atan2(1, 0)", kPi / 2},
    {"atan2(0, -1)", kPi},
    {"sinh(1)", std::sinh(1.0)},
    {"cosh(1)", std::cosh(1.0)},
    {"tanh(1)", std::tanh(1.0)},
    {"sqrt(16)", 4},
    {"abs(-3)", 3},
    {"floor(-1.5)", -2},
    {"ceil(-1.5)", -1},
    {"round(2.5)", 3},
    {"round(-2.5)", -3},
    {"trunc(-1.7)", -1},
    {"fract(-1.25)", 0.75},
    {"sign(-4)", -1},
    {"sign(0)", 0},
    {"sign(0.1)", 1},
    {"exp(1)", std::numbers::e},
    {"log(e)", 1},
    {"log2(8)", 3},
    {"log10(1000)", 3},
    {"pow(2, 10)", 1024},
    {"min(3, 2, 1)", 1},
    {"max(1, 2, 3)", 3},
    {"min(4, 7)", 4},
    {"max(-5, -3, -2, -1)", -1},
    {"clamp(5, 0, 1)", 1},
    {"clamp(-5, 0, 1)", 0},
    {"clamp(0.5, 0, 1)", 0.5},
    {"mix(10, 20, 0.25)", 12.5},
    {"step(1, 0.5)", 0},
    {"step(1, 1)", 1},
    {"smoothstep(0, 1, 0.25)", 0.15625},
    {"smoothstep(0, 1, 2)", 1},
    {"smoothstep(2, 4, 1)", 0},
    {"mod(7, 3)", 1},
    {"mod(-1, 3)", 2},
    {"hypot(3, 4)", 5},
    {"radians(180)", kPi},
    {"degrees(pi)", 180},
    {"max(min(x, 10), clamp(y, 0, 1))", 3},
    {"sqrt (16)", 4},
    // variables
    {"$WIDTH/2.0", 320},
    {"floor($HEIGHT*0.5)+1", 241},
    {"max($WIDTH, size*2.0)", 640},
    {"max($WIDTH, size*20.0)", 2000},
    {"_a1 * x - y", 23},
    {"x*x + x", 12},
    {" \t1\n+\r2 ", 3},
};

}  // namespace

TEST(Expression, EvaluatesTheTable) {
    for (const Case& c : kCases) {
        // The tolerance is relative with an absolute floor of 1e-12. For example, 2000 allows
        // 2e-9, while 0 and 1 both allow 1e-12.
        double tolerance = 1e-12 * std::max(1.0, std::fabs(c.expected));
        EXPECT_NEAR(evaluateText(c.text), c.expected, tolerance) << c.text;
    }
}

TEST(Expression, VariablesInOrderOfFirstAppearance) {
    struct VariableCase {
        const char* text;
        std::vector<std::string> variables;
    };
    // Function names and the constants pi, e, true and false are not variables, but "PI" is, so
    // constant names are case-sensitive. A repeated name is listed once, where it first appears.
    const VariableCase cases[] = {
        {"b + a*b + $W - _c1 + a", {"b", "a", "$W", "_c1"}},
        {"sin(x) + pi + e + true + false + y", {"x", "y"}},
        {"$HEIGHT2 + x_y9 + PI", {"$HEIGHT2", "x_y9", "PI"}},
        {"1 + 2", {}},
    };
    for (const auto& c : cases) {
        auto e = Expression::parse(c.text, nullptr);
        ASSERT_TRUE(e) << c.text;
        EXPECT_EQ(e->variables(), c.variables) << c.text;
        // text() gives back the source exactly as passed, whitespace included.
        EXPECT_EQ(e->text(), c.text);
    }

    // Values go by position, not by name.
    auto e = Expression::parse("b - a", nullptr);
    ASSERT_TRUE(e);
    // "b" appears first, so values[0] = 10 is b and values[1] = 3 is a: 10 - 3 = 7.
    std::array<double, 2> values{10, 3};  // b, a
    EXPECT_EQ(e->evaluate(values), 7);
}

TEST(Expression, ArithmeticFailuresFollowIEEE) {
    EXPECT_EQ(evaluateText("1 / 0"), INFINITY);
    EXPECT_EQ(evaluateText("-1 / 0"), -INFINITY);
    EXPECT_EQ(evaluateText("log(0)"), -INFINITY);
    // "5 % 0" gives NaN, just as "mod(5, 0)" does, rather than raising an error.
    for (const char* text : {"0 / 0", "5 % 0", "mod(5, 0)", "sqrt(-1)", "asin(2)"}) {
        EXPECT_TRUE(std::isnan(evaluateText(text))) << text;
    }
}

TEST(Expression, ReportsTheColumnOfParseErrors) {
    struct ErrorCase {
        std::string text;
        std::string error;
    };
    // Columns are 1-based. An error at the end of the text points one past the last character: "1
    // +" has length 3, so column 4. Function errors point at the start of the name, and a
    // non-ASCII byte is shown in hex.
    const ErrorCase cases[] = {
        {"", "column 1: expected a number, name or '('"},
        {"   ", "column 4: expected a number, name or '('"},
        {"1 +", "column 4: expected a number, name or '('"},
        {"2 * )", "column 5: expected a number, name or '('"},
        {"()", "column 2: expected a number, name or '('"},
        {"(1 + 2", "column 7: expected ')'"},
        {"1 + 2)", "column 6: unexpected ')'"},
        {"1 2", "column 3: unexpected '2'"},
        {"1.2.3", "column 4: unexpected '.3'"},
        {"2x", "column 2: unexpected 'x'"},
        {"1 ? 2", "column 6: expected ':'"},
        {"1 ? 2 , 3", "column 7: expected ':'"},
        {"foo(1)", "column 1: unknown function 'foo'"},
        {"x + bar(1)", "column 5: unknown function 'bar'"},
        {"pi(2)", "column 1: unknown function 'pi'"},
        {"x + sin", "column 8: expected '(' after 'sin'"},
        {"sin + 1", "column 5: expected '(' after 'sin'"},
        {"atan2(1)", "column 1: 'atan2' takes 2 arguments, not 1"},
        {"1 + sqrt(1, 2)", "column 5: 'sqrt' takes 1 argument, not 2"},
        {"clamp(1, 2)", "column 1: 'clamp' takes 3 arguments, not 2"},
        {"cos()", "column 1: 'cos' takes 1 argument, not 0"},
        {"min(1)", "column 1: 'min' takes at least 2 arguments, not 1"},
        {"max()", "column 1: 'max' takes at least 2 arguments, not 0"},
        {"max(1, 2", "column 9: expected ',' or ')'"},
        {"sin(1 2)", "column 7: expected ',' or ')'"},
        {"min(1,)", "column 7: expected a number, name or '('"},
        {"a = 1", "column 3: expected '=='"},
        {"a & b", "column 3: expected '&&'"},
        {"a | b", "column 3: expected '||'"},
        {"1e+", "column 4: expected digits in the exponent"},
        {"2e", "column 3: expected digits in the exponent"},
        {"1e999", "column 1: number out of range"},
        {"x + #", "column 5: unexpected character '#'"},
        {"x + \xC3\xA9", "column 5: unexpected character 0xC3"},
        {"$ + 1", "column 1: expected a name after '$'"},
        {"a $b", "column 3: unexpected '$b'"},
    };
    // Every case must fail to parse, and the whole message must match, not just a part of it.
    for (const auto& c : cases) EXPECT_EQ(parseError(c.text), c.error) << c.text;

    // A null error pointer is allowed.
    EXPECT_FALSE(Expression::parse("1 +", nullptr));
}

TEST(Expression, LongExpressionsEvaluate) {
    std::string sum, variables, powers = "2", nested;
    std::map<std::string, double> bindings;
    // Builds four long texts. The sum 1 + … + 200 = 200·201/2 = 20100. Odd i adds " + " and even i
    // adds " - ", so the 100 pairs (v1 - v2) … each give -1, for -100. "2^1^1…" has 199 '^', which
    // stays within the depth limit. nested wraps x in 200 parentheses with 199 "+ 1", so x = 1
    // gives 200.
    for (int i = 1; i <= 200; ++i) {
        sum += (i > 1 ? " + " : "") + std::to_string(i);
        std::string name = "v" + std::to_string(i);
        variables += (i > 1 ? (i % 2 ? " + " : " - ") : "") + name;
        bindings[name] = i;
        if (i > 1) powers += "^1";
        nested = "(" + (nested.empty() ? std::string("x") : nested + " + 1") + ")";
    }
    EXPECT_EQ(evaluateText(sum), 20100);
    // 1 - 2 + 3 - 4 ... - 200
    EXPECT_EQ(evaluateText(variables, bindings), -100);
    auto e = Expression::parse(variables, nullptr);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->variables().size(), 200u);
    EXPECT_EQ(e->variables().front(), "v1");
    EXPECT_EQ(e->variables().back(), "v200");
    // Right-associative: each '^' waits for the rest.
    EXPECT_EQ(evaluateText(powers), 2);
    EXPECT_EQ(evaluateText(nested, {{"x", 1}}), 200);

    std::string choices = "0";
    // These 300 conditionals sit side by side, not nested, so depth stays low; with x = 3 each
    // adds 1.
    for (int i = 0; i < 300; ++i) choices += " + (x > 0 ? 1 : 2)";
    EXPECT_EQ(evaluateText(choices), 300);
}

TEST(Expression, DeepNestingIsRefusedNotOverflowed) {
    // 256 open parentheses are allowed, so the 257th '(' at column 257 is the one refused.
    std::string parentheses = std::string(300, '(') + "1" + std::string(300, ')');
    EXPECT_EQ(parseError(parentheses), "column 257: nested deeper than 256 levels");

    std::string calls;
    for (int i = 0; i < 1000; ++i) calls += "abs(";
    // Each "abs(" opens a call that counts toward the same nesting limit as a parenthesis.
    EXPECT_NE(parseError(calls).find("nested deeper"), std::string::npos);

    std::string powers = "2";
    for (int i = 0; i < 1000; ++i) powers += "^2";
    // Unlike the 199 '^' above, 1000 of them exceed the limit, since right-associativity nests
    // each one.
    EXPECT_NE(parseError(powers).find("nested deeper"), std::string::npos);

    // No parenthesis, yet each level keeps a value pending on the stack.
    std::string pending;
    // Only 100 parentheses open here, below 256, yet parsing is refused, so the limit counts more
    // than parentheses.
    for (int i = 0; i < 100; ++i) pending += "1 || 1 && 1 == 1 < 1 + 1 * (";
    EXPECT_NE(parseError(pending + "1" + std::string(100, ')')).find("nested deeper"), std::string::npos);

    // Prefix operators do not nest.
    EXPECT_EQ(evaluateText(std::string(1000, '-') + "x"), 3);
}

TEST(Expression, RefusesOverlongText) {
    // The text is one character longer than kMaximumLength. The error column is that length, and
    // exactly the maximum length still parses, so the limit is inclusive.
    std::string text = "1" + std::string(Expression::kMaximumLength, ' ');
    EXPECT_EQ(parseError(text), "column 65537: longer than 65536 characters");
    EXPECT_TRUE(Expression::parse(text.substr(0, Expression::kMaximumLength), nullptr));
}

TEST(Expression, EvaluationDoesNotAllocate) {
    auto e = Expression::parse("x > 0 ? max($WIDTH, size * 2, hypot(x, y)) : mix(x, y, smoothstep(0, 1, x)) ^ 2",
                               nullptr);
    ASSERT_TRUE(e);
    // The variables come in order of first appearance: x in the condition, then $WIDTH and size,
    // then y inside hypot.
    ASSERT_EQ(e->variables(), (std::vector<std::string>{"x", "$WIDTH", "size", "y"}));
    std::array<double, 4> values{1, 640, 100, 0};
    double total = 0;
    // The counter is reset before counting starts so that earlier allocations on this thread do
    // not count.
    tAllocations = 0;
    tCountingAllocations = true;
    for (int i = 0; i < 1000; ++i) {
        // Odd i sets x = 1, giving max(640, 200, hypot(1, 0)) = 640. Even i sets x = -1, which
        // takes the other branch and gives 1. Over 500 of each, the total is 500·640 + 500.
        values[0] = i % 2 ? 1 : -1;
        total += e->evaluate(values);
    }
    tCountingAllocations = false;
    EXPECT_EQ(tAllocations, 0u);
    EXPECT_EQ(total, 500 * 640 + 500 * 1.0);  // x = -1: mix(-1, 0, 0)^2

    // The counter itself works.
    tCountingAllocations = true;
    // Copying an Expression allocates, so a non-zero count shows the counter records allocations.
    // The copy then evaluates with the last x = 1, giving 640.
    auto copy = std::make_unique<Expression>(*e);
    tCountingAllocations = false;
    EXPECT_GT(tAllocations, 0u);
    EXPECT_EQ(copy->evaluate(values), 640);
}

// ---------------------------------------------------------------- the patch

namespace {

// Collects factories by class name. emplace keeps the first factory for a name and reports false
// on a duplicate. The second string parameter is ignored.
class Registrar : public PatchRegistrar {
public:
    bool registerPatchClass(std::string name, std::string, PatchFactory create) override {
        return factories.emplace(std::move(name), std::move(create)).second;
    }
    std::map<std::string, PatchFactory> factories;
};

// Each call registers into a fresh registrar. A null Value leaves "expression" unset, so the
// missing-setting error can be tested; any other Value is stored as given, even if it is not a
// string.
std::unique_ptr<Patch> makePatch(const Value& expression, std::string& error) {
    Registrar registrar;
    registerExpressionPatch(registrar);
    EXPECT_EQ(registrar.factories.count("Expression"), 1u);
    Dictionary settings;
    if (!expression.isNull()) settings.set("expression", expression);
    return registrar.factories.at("Expression")(PatchContext{"expr1", settings, {}}, error);
}

}  // namespace

TEST(ExpressionPatch, InputsFollowTheVariables) {
    std::string error;
    // "b" appears twice but yields one input, and the inputs follow first appearance: b, $W, a.
    auto patch = makePatch("b * $W + a - b", error);
    ASSERT_TRUE(patch) << error;
    EXPECT_EQ(patch->className(), "Expression");
    EXPECT_EQ(patch->executionMode(), ExecutionMode::Processor);
    EXPECT_FALSE(patch->dependsOnTime());
    std::vector<std::string> keys;
    for (const auto& in : patch->inputs()) {
        keys.push_back(in->key());
        EXPECT_EQ(in->type(), PortType::Number);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "$W", "a"}));
    ASSERT_EQ(patch->outputs().size(), 1u);
    EXPECT_EQ(patch->outputs()[0]->key(), "result");
    EXPECT_EQ(patch->outputs()[0]->type(), PortType::Number);
}

TEST(ExpressionPatch, ResultFollowsItsInputs) {
    std::string error;
    auto patch = makePatch("b * 10 + a", error);
    ASSERT_TRUE(patch) << error;
    Dictionary arguments;
    RenderState s;
    s.arguments = &arguments;
    // Each call evaluates under a new epoch from nextEpoch() and then reads "result", giving -1 if
    // it holds no number.
    auto result = [&] {
        patch->evaluate(s, s.nextEpoch());
        return patch->output("result")->value().number().value_or(-1);
    };

    // Inputs that were never set read as 0, so b * 10 + a = 0. After a = 1 and b = 2, the result
    // is 21.
    EXPECT_EQ(result(), 0);
    patch->input("a")->setValue(1);
    patch->input("b")->setValue(2);
    EXPECT_EQ(result(), 21);
    patch->input("b")->setValue(5);
    EXPECT_EQ(result(), 51);

    // Through a connection, as inside a graph.
    OutputPort source(nullptr, PortDeclaration{"value", PortType::Number});
    patch->input("a")->connect(&source);
    source.setValue(7.5);
    EXPECT_EQ(result(), 57.5);
    source.setValue(-0.5);
    EXPECT_EQ(result(), 49.5);
}

TEST(ExpressionPatch, ConstantExpressionComputesOnFirstEvaluation) {
    std::string error;
    // floor(3.5) = 3 and pi·0 = 0, so the result is 3. The text names no variable, so the patch
    // has no inputs.
    auto patch = makePatch("floor(7 / 2) + pi * 0", error);
    ASSERT_TRUE(patch) << error;
    EXPECT_TRUE(patch->inputs().empty());
    RenderState s;
    patch->evaluate(s, s.nextEpoch());
    EXPECT_EQ(patch->output("result")->value().number(), 3);
}

TEST(ExpressionPatch, BadExpressionIsRefused) {
    struct BadCase {
        Value setting;
        std::string errorPart;
    };
    // Each errorPart must appear somewhere in the error. A non-string setting is refused the same
    // way as a missing one, and an empty text fails at column 1.
    const BadCase cases[] = {
        {Value(), "\"expression\" setting is missing"},
        {Value(5), "\"expression\" setting is missing or not a string"},
        {Value("(x + 1"), "expression \"(x + 1\": column 7: expected ')'"},
        {Value("nope(1)"), "unknown function 'nope'"},
        {Value(""), "column 1"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(makePatch(c.setting, error)) << c.errorPart;
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    }
}
