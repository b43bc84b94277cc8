/*
 * Compiles an arithmetic expression into a flat stack program and runs it. The Compiler lexes one
 * token ahead and parses by recursive descent, emitting instructions as it goes; it tracks both
 * the recursion depth and the stack height the program will reach, and refuses anything above
 * kMaximumDepth, which is what lets evaluate use a fixed-size array. Names become variables in
 * order of first appearance, and evaluate takes their values in that order. Errors are thrown as
 * SyntaxError and parse turns them into "column N: message".
 */
#include "composition/Expression.h"

#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace ov::composition {

namespace {

using Unary = double (*)(double);
using Binary = double (*)(double, double);
using Ternary = double (*)(double, double, double);

// Comparisons and logic yield 1.0 or 0.0; any non-zero operand counts as true.
constexpr double truth(bool b) { return b ? 1.0 : 0.0; }

struct FunctionRow {
    std::string_view name;
    Unary unary = nullptr;
    Binary binary = nullptr;
    Ternary ternary = nullptr;
    bool variadic = false;  // two or more arguments, folded pairwise through `binary`

    // Exactly one pointer is set per row; a row with only `ternary` set gives 3.
    int arity() const { return unary ? 1 : binary ? 2 : 3; }
};

// Searched linearly by name; a name listed here always needs '(' and can never be read as a
// variable. sign returns x itself for zero and NaN; step gives 1 when x equals edge; mix(2, 6,
// 0.25) is 2·0.75 + 6·0.25 = 3.
constexpr FunctionRow kFunctions[] = {
    {.name = "sin", .unary = [](double x) { return std::sin(x); }},
    {.name = "cos", .unary = [](double x) { return std::cos(x); }},
    {.name = "tan", .unary = [](double x) { return std::tan(x); }},
    {.name = "asin", .unary = [](double x) { return std::asin(x); }},
    {.name = "acos", .unary = [](double x) { return std::acos(x); }},
    {.name = "atan", .unary = [](double x) { return std::atan(x); }},
    {.name = "atan2", .binary = [](double y, double x) { return std::atan2(y, x); }},
    {.name = "sinh", .unary = [](double x) { return std::sinh(x); }},
    {.name = "cosh", .unary = [](double x) { return std::cosh(x); }},
    {.name = "tanh", .unary = [](double x) { return std::tanh(x); }},
    {.name = "sqrt", .unary = [](double x) { return std::sqrt(x); }},
    {.name = "abs", .unary = [](double x) { return std::fabs(x); }},
    {.name = "floor", .unary = [](double x) { return std::floor(x); }},
    {.name = "ceil", .unary = [](double x) { return std::ceil(x); }},
    {.name = "round", .unary = [](double x) { return std::round(x); }},
    {.name = "trunc", .unary = [](double x) { return std::trunc(x); }},
    {.name = "fract", .unary = [](double x) { return x - std::floor(x); }},
    {.name = "sign", .unary = [](double x) { return x > 0 ? 1.0 : x < 0 ? -1.0 : x; }},
    {.name = "exp", .unary = [](double x) { return std::exp(x); }},
    {.name = "log", .unary = [](double x) { return std::log(x); }},
    {.name = "log2", .unary = [](double x) { return std::log2(x); }},
    {.name = "log10", .unary = [](double x) { return std::log10(x); }},
    {.name = "pow", .binary = [](double a, double b) { return std::pow(a, b); }},
    {.name = "min", .binary = [](double a, double b) { return std::fmin(a, b); }, .variadic = true},
    {.name = "max", .binary = [](double a, double b) { return std::fmax(a, b); }, .variadic = true},
    // Not std::clamp: lo > hi must give an answer, not undefined behaviour.
    {.name = "clamp", .ternary = [](double x, double lo, double hi) { return std::fmin(std::fmax(x, lo), hi); }},
    {.name = "mix", .ternary = [](double a, double b, double t) { return a * (1 - t) + b * t; }},
    {.name = "step", .binary = [](double edge, double x) { return truth(!(x < edge)); }},
    {.name = "smoothstep", .ternary = [](double e0, double e1, double x) {
         // Example: e0 = 0, e1 = 2, x = 1 gives t = 0.5 and 0.25·(3 − 1) = 0.5. With e0 == e1 and
         // x == e0 the ratio is NaN and fmax turns it into 0.
         double t = std::fmin(std::fmax((x - e0) / (e1 - e0), 0.0), 1.0);
         return t * t * (3 - 2 * t);
     }},
    {.name = "mod", .binary = [](double a, double b) { return a - b * std::floor(a / b); }},
    {.name = "hypot", .binary = [](double a, double b) { return std::hypot(a, b); }},
    {.name = "radians", .unary = [](double x) { return x * (std::numbers::pi / 180); }},
    {.name = "degrees", .unary = [](double x) { return x * (180 / std::numbers::pi); }},
};

struct ConstantRow {
    std::string_view name;
    double value;
};

// Consulted only for a name not followed by '(' and not a function, so a variable called pi or
// true cannot be read.
constexpr ConstantRow kConstants[] = {
    {"pi", std::numbers::pi},
    {"e", std::numbers::e},
    {"true", 1},
    {"false", 0},
};

// Binary operators by precedence, loosest first; all associate to the left.
// '^' binds tighter than unary minus and is parsed apart.
struct OperatorRow {
    std::string_view symbol;
    int precedence;
    Binary apply;
};

// Example: in "1+2*3" '*' at 6 binds before '+' at 5, and "a<b==c" is (a<b)==c. '&&' and '||'
// compile as ordinary two-operand calls, so both sides are always evaluated.
constexpr OperatorRow kOperators[] = {
    {"||", 1, [](double a, double b) { return truth(a != 0 || b != 0); }},
    {"&&", 2, [](double a, double b) { return truth(a != 0 && b != 0); }},
    {"==", 3, [](double a, double b) { return truth(a == b); }},
    {"!=", 3, [](double a, double b) { return truth(a != b); }},
    {"<", 4, [](double a, double b) { return truth(a < b); }},
    {"<=", 4, [](double a, double b) { return truth(a <= b); }},
    {">", 4, [](double a, double b) { return truth(a > b); }},
    {">=", 4, [](double a, double b) { return truth(a >= b); }},
    {"+", 5, [](double a, double b) { return a + b; }},
    {"-", 5, [](double a, double b) { return a - b; }},
    {"*", 6, [](double a, double b) { return a * b; }},
    {"/", 6, [](double a, double b) { return a / b; }},
    {"%", 6, [](double a, double b) { return std::fmod(a, b); }},
};

constexpr Binary kPower = [](double a, double b) { return std::pow(a, b); };
constexpr Unary kNegate = [](double x) { return -x; };
// 1 only for exactly 0; NaN gives 0, since NaN == 0 is false.
constexpr Unary kNot = [](double x) { return truth(x == 0); };

// Longer symbols first so "<=" is not read as "<".
constexpr std::string_view kSymbols[] = {
    "&&", "||", "==", "!=", "<=", ">=", "+", "-", "*", "/", "%", "^", "<", ">", "!", "?", ":", "(", ")", ",",
};

template <typename Row>
const Row* findRow(std::span<const Row> rows, std::string_view name) {
    // First row whose name matches wins.
    for (const Row& row : rows) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// A name may start with a letter or '_' (or '$', checked in advance); digits are allowed only
// after the first character.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
// Only these four count as white space; any other control byte is reported as an unexpected
// character.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Thrown inside the compiler only; parse() turns it into the error text.
struct SyntaxError {
    // Zero-based index into the text; parse adds 1 to report a column.
    std::size_t offset;
    std::string message;
};

// 1 gives "1 argument", 2 gives "2 arguments".
std::string arguments(int count) { return std::to_string(count) + (count == 1 ? " argument" : " arguments"); }

}  // namespace

// Recursive descent straight into the program; every function leaves exactly
// one value more on the evaluation stack than it found.
class Expression::Compiler {
public:
    explicit Compiler(std::string_view text) : text_(text) {}

    Expression compile() {
        advance();
        ternary();
        // After a full expression any leftover token is an error: "1 2" reports "unexpected '2'"
        // at column 3.
        if (token_.kind != Token::End) fail(token_.offset, "unexpected '" + std::string(token_.text) + "'");
        Expression e;
        e.text_ = std::string(text_);
        e.variables_ = std::move(variables_);
        e.program_ = std::move(program_);
        return e;
    }

private:
    struct Token {
        // An End token carries the text length as its offset, so errors at the end point just past
        // the last character.
        enum Kind { End, Number, Name, Symbol } kind = End;
        std::string_view text;
        std::size_t offset = 0;
        double number = 0;
    };

    // Counts the recursion of the rules that can nest without bound.
    class Nesting {
    public:
        // Used in ternary and in power, the two rules that can recurse without consuming a fixed
        // structure; binary's depth is bounded by the operator table and unary loops. The
        // destructor undoes the count when a rule returns.
        explicit Nesting(Compiler& c) : c_(c) {
            if (++c_.depth_ > kMaximumDepth) c_.failTooDeep();
        }
        ~Nesting() { --c_.depth_; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

    private:
        Compiler& c_;
    };

    [[noreturn]] static void fail(std::size_t offset, std::string message) {
        throw SyntaxError{offset, std::move(message)};
    }
    [[noreturn]] void failTooDeep() const {
        fail(token_.offset, "nested deeper than " + std::to_string(kMaximumDepth) + " levels");
    }

    // ---------------------------------------------------------------- tokens

    void advance() {
        while (position_ < text_.size() && isSpace(text_[position_])) ++position_;
        // Whitespace is skipped first, so every token's offset is where its text starts.
        std::size_t start = position_;
        token_ = {Token::End, {}, start, 0};
        if (start == text_.size()) return;
        char c = text_[start];
        // ".5" is a number, while a lone '.' falls through to the character errors below.
        if (isDigit(c) || (c == '.' && start + 1 < text_.size() && isDigit(text_[start + 1]))) return lexNumber();
        if (isLetter(c) || c == '$') return lexName();
        // The first prefix match in kSymbols wins, which is why the two-character symbols come
        // first.
        for (std::string_view symbol : kSymbols) {
            if (text_.substr(start).starts_with(symbol)) {
                position_ += symbol.size();
                token_ = {Token::Symbol, symbol, start, 0};
                return;
            }
        }
        // A lone '=', '&' or '|' gets a hint naming the operator it most likely starts.
        if (c == '=') fail(start, "expected '=='");
        if (c == '&') fail(start, "expected '&&'");
        if (c == '|') fail(start, "expected '||'");
        if (c > ' ' && c < 127) fail(start, std::string("unexpected character '") + c + "'");
        // Control and non-ASCII bytes are shown as hex, e.g. byte 0xC3 as "0xC3", rather than
        // printed raw.
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(c));
        fail(start, std::string("unexpected character ") + hex);
    }

    void lexNumber() {
        std::size_t start = position_;
        auto digits = [&] {
            while (position_ < text_.size() && isDigit(text_[position_])) ++position_;
        };
        digits();
        if (position_ < text_.size() && text_[position_] == '.') {
            ++position_;
            digits();
        }
        if (position_ < text_.size() && (text_[position_] == 'e' || text_[position_] == 'E')) {
            ++position_;
            if (position_ < text_.size() && (text_[position_] == '+' || text_[position_] == '-')) ++position_;
            // "1e" and "1e+" fail here, at the offset just after the exponent marker.
            if (position_ == text_.size() || !isDigit(text_[position_])) {
                fail(position_, "expected digits in the exponent");
            }
            digits();
        }
        // from_chars, unlike strtod, ignores the locale's decimal separator.
        double value = 0;
        auto [end, ec] = std::from_chars(text_.data() + start, text_.data() + position_, value);
        // A value from_chars cannot represent as a double, such as "1e400", is refused rather than
        // becoming infinity.
        if (ec != std::errc() || end != text_.data() + position_) fail(start, "number out of range");
        token_ = {Token::Number, text_.substr(start, position_ - start), start, value};
    }

    void lexName() {
        std::size_t start = position_++;
        while (position_ < text_.size() && (isLetter(text_[position_]) || isDigit(text_[position_]))) ++position_;
        // A '$' must be followed by a letter, digit or '_'; the '$' stays part of the name, so
        // "$x" and "x" are different variables.
        if (position_ - start == 1 && text_[start] == '$') fail(start, "expected a name after '$'");
        token_ = {Token::Name, text_.substr(start, position_ - start), start, 0};
    }

    bool isSymbol(std::string_view symbol) const { return token_.kind == Token::Symbol && token_.text == symbol; }

    // Consumes the token only on a match, so callers can probe for optional symbols.
    bool accept(std::string_view symbol) {
        if (!isSymbol(symbol)) return false;
        advance();
        return true;
    }

    // The error points at the token that was found instead.
    void expect(std::string_view symbol, std::string_view message) {
        if (!accept(symbol)) fail(token_.offset, std::string(message));
    }

    // ---------------------------------------------------------------- grammar

    // ternary := binary ['?' ternary ':' ternary]
    void ternary() {
        // The condition is a full binary expression and both branches are ternaries, so
        // "a?b:c?d:e" is a?b:(c?d:e).
        Nesting nesting(*this);
        binary(1);
        if (!accept("?")) return;
        // "c ? 1 : 2" compiles to Variable c, JumpIfZero 4, Constant 1, Jump 5, Constant 2; the
        // two targets are filled in below once known.
        std::size_t toElse = emitJump(Op::JumpIfZero);
        ternary();
        expect(":", "expected ':'");
        std::size_t toEnd = emitJump(Op::Jump);
        program_[toElse].operand = static_cast<std::uint32_t>(program_.size());
        // After the then branch the height counts its value; the else branch pushes its value in
        // the same slot, so the height drops back one to keep emit's check exact.
        --height_;  // the else branch starts where the then branch did
        ternary();
        program_[toEnd].operand = static_cast<std::uint32_t>(program_.size());
    }

    // Precedence climbing over kOperators; recursion is bounded by the
    // number of precedence levels.
    void binary(int minimumPrecedence) {
        unary();
        for (;;) {
            const OperatorRow* op = nullptr;
            if (token_.kind == Token::Symbol) {
                for (const OperatorRow& row : kOperators) {
                    if (row.symbol == token_.text) op = &row;
                }
            }
            // Also stops on a symbol that is no binary operator, such as ')', ',', '?' or ':'.
            if (!op || op->precedence < minimumPrecedence) return;
            advance();
            // Parsing the right side at one level tighter makes operators associate left: "8-3-2"
            // emits 8 3 − 2 −, giving 3.
            binary(op->precedence + 1);
            emitCall(op->apply);
        }
    }

    // unary := ('-' | '+' | '!')* power, applied innermost first.
    void unary() {
        std::vector<Unary> prefixes;
        for (;;) {
            if (accept("-")) {
                prefixes.push_back(kNegate);
            } else if (accept("!")) {
                prefixes.push_back(kNot);
            } else if (!accept("+")) {
                break;
            }
        }
        power();
        // Emitted in reverse so the innermost prefix applies first: "-!x" runs Not and then
        // Negate.
        for (auto it = prefixes.rbegin(); it != prefixes.rend(); ++it) emitCall(*it);
    }

    // power := primary ['^' unary]: right-associative, and "-2^2" is -(2^2).
    void power() {
        primary();
        if (!accept("^")) return;
        Nesting nesting(*this);
        // The exponent is parsed by unary, which comes back here, so "2^3^2" is 2^(3^2) = 512 and
        // "2^-1" is 0.5; "-2^2" is -4 because the minus was collected before power ran.
        unary();
        emitCall(kPower);
    }

    void primary() {
        // Copied because advance overwrites token_.
        Token t = token_;
        if (t.kind == Token::Number) {
            advance();
            emitConstant(t.number);
        } else if (t.kind == Token::Name) {
            advance();
            // Any name followed by '(' is a call, so an unknown name there fails in call rather
            // than becoming a variable.
            if (isSymbol("(")) {
                call(t);
            } else if (findRow<FunctionRow>(kFunctions, t.text)) {
                fail(token_.offset, "expected '(' after '" + std::string(t.text) + "'");
            } else if (const ConstantRow* constant = findRow<ConstantRow>(kConstants, t.text)) {
                emitConstant(constant->value);
            } else {
                emitVariable(t.text);
            }
        } else if (accept("(")) {
            ternary();
            expect(")", "expected ')'");
        } else {
            fail(t.offset, "expected a number, name or '('");
        }
    }

    void call(const Token& name) {
        const FunctionRow* f = findRow<FunctionRow>(kFunctions, name.text);
        if (!f) fail(name.offset, "unknown function '" + std::string(name.text) + "'");
        advance();  // '('
        int count = 0;
        // An empty argument list gives count 0, which the arity checks below refuse.
        if (!isSymbol(")")) {
            do {
                ternary();
                ++count;
                // Folding after each argument from the second keeps at most two operands on the
                // stack: "max(a,b,c)" emits a b max c max.
                if (f->variadic && count >= 2) emitCall(f->binary);
            } while (accept(","));
        }
        expect(")", "expected ',' or ')'");
        std::string fn = "'" + std::string(name.text) + "'";
        if (f->variadic) {
            // "min(1)" fails with "'min' takes at least 2 arguments, not 1".
            if (count < 2) fail(name.offset, fn + " takes at least 2 arguments, not " + std::to_string(count));
            return;
        }
        // Example: "pow(2)" reports "'pow' takes 2 arguments, not 1".
        if (count != f->arity()) {
            fail(name.offset, fn + " takes " + arguments(f->arity()) + ", not " + std::to_string(count));
        }
        if (f->unary) emitCall(f->unary);
        if (f->binary) emitCall(f->binary);
        if (f->ternary) emitCall(f->ternary);
    }

    // ---------------------------------------------------------------- program

    void emit(const Instruction& instruction, int pushed) {
        program_.push_back(instruction);
        height_ += pushed;
        // height_ is the stack depth evaluate will reach after this instruction; kMaximumDepth is
        // also the size of evaluate's array, so nothing accepted here can overflow it.
        if (height_ > kMaximumDepth) failTooDeep();
    }

    void emitConstant(double value) { emit({.op = Op::Constant, .constant = value}, 1); }

    void emitVariable(std::string_view name) {
        std::size_t index = 0;
        while (index < variables_.size() && variables_[index] != name) ++index;
        if (index == variables_.size()) variables_.emplace_back(name);
        emit({.op = Op::Variable, .operand = static_cast<std::uint32_t>(index)}, 1);
    }

    // Call1 replaces the top value, Call2 pops one and Call3 pops two, hence the height changes 0,
    // -1 and -2.
    void emitCall(Unary f) { emit({.op = Op::Call1, .unary = f}, 0); }
    void emitCall(Binary f) { emit({.op = Op::Call2, .binary = f}, -1); }
    void emitCall(Ternary f) { emit({.op = Op::Call3, .ternary = f}, -2); }

    // The target is patched once known.
    std::size_t emitJump(Op op) {
        // JumpIfZero pops its condition; the operand stays 0 until the caller patches it through
        // the returned index.
        emit({.op = op}, op == Op::JumpIfZero ? -1 : 0);
        return program_.size() - 1;
    }

    // A view of the caller's text, which must outlive the Compiler; compile copies it into the
    // Expression.
    std::string_view text_;
    std::size_t position_ = 0;
    Token token_;
    int depth_ = 0;
    // Stack height the program reaches at the current point, not the recursion depth in depth_.
    int height_ = 0;
    std::vector<std::string> variables_;
    std::vector<Instruction> program_;
};

std::optional<Expression> Expression::parse(std::string_view text, std::string* error) {
    try {
        if (text.size() > kMaximumLength) {
            // Checked before any lexing; the error column is kMaximumLength + 1.
            throw SyntaxError{kMaximumLength, "longer than " + std::to_string(kMaximumLength) + " characters"};
        }
        return Compiler(text).compile();
    } catch (const SyntaxError& e) {
        if (error) *error = "column " + std::to_string(e.offset + 1) + ": " + e.message;
        return std::nullopt;
    }
}

double Expression::evaluate(std::span<const double> values) const {
    // values[i] is the value of variables_[i]; Variable instructions index values without a bounds
    // check.
    assert(values.size() >= variables_.size() && "Expression::evaluate needs one value per variable");
    // The compiler refused programs that would need more.
    std::array<double, kMaximumDepth> stack;
    std::size_t top = 0;
    const Instruction* program = program_.data();
    const std::size_t size = program_.size();
    for (std::size_t pc = 0; pc < size;) {
        const Instruction& in = program[pc++];
        switch (in.op) {
        case Op::Constant:
            stack[top++] = in.constant;
            break;
        case Op::Variable:
            stack[top++] = values[in.operand];
            break;
        case Op::Call1:
            stack[top - 1] = in.unary(stack[top - 1]);
            break;
        case Op::Call2:
            --top;
            stack[top - 1] = in.binary(stack[top - 1], stack[top]);
            break;
        case Op::Call3:
            top -= 2;
            // The first argument is the deepest of the three, so arguments keep their written
            // order.
            stack[top - 1] = in.ternary(stack[top - 1], stack[top], stack[top + 1]);
            break;
        case Op::Jump:
            pc = in.operand;
            break;
        case Op::JumpIfZero:
            // Pops the condition; only an exact 0 takes the else branch, so NaN selects the then
            // branch.
            if (stack[--top] == 0) pc = in.operand;
            break;
        }
    }
    // Every accepted program leaves exactly one value, the result.
    assert(top == 1);
    return stack[0];
}

}  // namespace ov::composition
