#pragma once

// The engine's one math-expression language, shared by the Expression patch
// and the image sizes of shader passes ("$WIDTH/2.0", "max($WIDTH, size*2.0)").
//
// Parsing compiles the text to a flat stack program. Evaluating it never
// allocates and touches no shared state, so it may run every frame and from
// several threads at once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ov::composition {

class Expression {
public:
    static constexpr std::size_t kMaximumLength = 65536;  // characters
    // Bounds both the parser's recursion and the values evaluation keeps
    // pending, so hostile input can overflow neither stack.
    static constexpr int kMaximumDepth = 256;

    // Null when `text` does not parse; `error`, when given, then reads
    // "column N: what was expected" (columns count bytes from 1).
    static std::optional<Expression> parse(std::string_view text, std::string* error);

    const std::string& text() const { return text_; }
    // The free names in order of first appearance. Constants (pi, e, true,
    // false) and function names are not among them.
    const std::vector<std::string>& variables() const { return variables_; }

    // `values` holds one number per variable, in the order of variables().
    // Division by zero and domain errors give IEEE infinities and NaNs.
    double evaluate(std::span<const double> values) const;

private:
    enum class Op : std::uint8_t { Constant, Variable, Call1, Call2, Call3, Jump, JumpIfZero };

    struct Instruction {
        Op op = Op::Constant;
        std::uint32_t operand = 0;  // variable index or jump target
        double constant = 0;
        double (*unary)(double) = nullptr;
        double (*binary)(double, double) = nullptr;
        double (*ternary)(double, double, double) = nullptr;
    };

    class Compiler;

    Expression() = default;

    std::string text_;
    std::vector<std::string> variables_;
    std::vector<Instruction> program_;
};

}  // namespace ov::composition
