/*
 * Builds a patch from the text of an "expression" setting, with one number input per variable the
 * parsed Expression reports and a single result output. The factory reads and parses the text and
 * fails with a message that quotes it. On each execute the patch copies every input into values_
 * in variable order and evaluates the expression. The input order set in the constructor is what
 * lets execute match ports to variables by index.
 */
#include "composition/Expression.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "composition/Patch.h"
#include "composition/Registry.h"
#include "composition/patches/BuiltIns.h"

namespace ov::composition {

namespace {

// Inputs are not declared here: there is one per variable of the expression.
const PortDeclaration kOutputs[] = {
    {.key = "result", .type = PortType::Number, .name = "Result"},
};

class ExpressionPatch final : public Patch {
public:
    // values_ is sized once from the variable list, so execute refills it in place on every run.
    ExpressionPatch(std::string identifier, Expression expression)
        : Patch("Expression", std::move(identifier), ExecutionMode::Processor),
          expression_(std::move(expression)),
          values_(expression_.variables().size()) {
        std::vector<PortDeclaration> inputs;
        for (const std::string& name : expression_.variables()) {
            // Variable inputs get only a key and a type, with no display name or default.
            inputs.push_back({.key = name, .type = PortType::Number});
        }
        addInputs(inputs);
        addOutputs(kOutputs);
        // The result port is looked up once here rather than by key on every execute.
        result_ = output("result");
    }

protected:
    bool execute(RenderState&) override {
        // Inputs were added in the order of the variables.
        auto ports = inputs();
        for (std::size_t i = 0; i < values_.size(); ++i) values_[i] = ports[i]->number();
        result_->setValue(expression_.evaluate(values_));
        return true;
    }

private:
    Expression expression_;
    std::vector<double> values_;
    OutputPort* result_ = nullptr;
};

// Keeps a long expression from flooding the log line that quotes it.
std::string quoted(const std::string& text) {
    // Example: a 100-character expression is shown as its first 80 characters followed by ..., all
    // inside quotes, while one of 80 or fewer characters appears whole.
    constexpr std::size_t kShown = 80;
    if (text.size() <= kShown) return "\"" + text + "\"";
    return "\"" + text.substr(0, kShown) + "...\"";
}

}  // namespace

void registerExpressionPatch(PatchRegistrar& registrar) {
    registrar.registerPatchClass(
        "Expression", "a math expression; each of its variables is a number input",
        [](const PatchContext& context, std::string& error) -> std::unique_ptr<Patch> {
            const foundation::Value* setting = context.settings.find("expression");
            const std::string* text = setting ? setting->string() : nullptr;
            // A missing setting and one that is not a string give the same error.
            if (!text) {
                error = "the \"expression\" setting is missing or not a string";
                return nullptr;
            }
            std::string parseError;
            std::optional<Expression> expression = Expression::parse(*text, &parseError);
            if (!expression) {
                // The parser's own message follows the quoted text, so the log names both the
                // expression and what was wrong with it.
                error = "expression " + quoted(*text) + ": " + parseError;
                return nullptr;
            }
            return std::make_unique<ExpressionPatch>(context.identifier, std::move(*expression));
        });
}

}  // namespace ov::composition
