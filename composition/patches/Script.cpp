// Script: computes its outputs with a Lua function, main(inputs, time), in a
// sandboxed state of its own. The node's settings declare the ports.

#include <cmath>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "composition/LuaBindings.h"
#include "composition/Patch.h"
#include "composition/Registry.h"
#include "composition/patches/BuiltIns.h"

namespace ov::composition {

namespace {

using foundation::Dictionary;
using foundation::Value;

// The global function that createScript requires and that execute calls on each run.
constexpr const char* kMainFunction = "main";

// Holds its own Lua sandbox. On each run it passes all input values, keyed by port key, together
// with the render time to main, and copies back the results it receives for the declared output
// keys.
class ScriptPatch final : public Patch {
public:
    ScriptPatch(std::string identifier, bool timeDependent, std::unique_ptr<LuaSandbox> lua,
                std::span<const PortDeclaration> inputs, std::span<const PortDeclaration> outputs)
        : Patch("Script", std::move(identifier), ExecutionMode::Processor, timeDependent), lua_(std::move(lua)) {
        addInputs(inputs);
        addOutputs(outputs);
        // The output keys are kept in declaration order and passed to each call, which uses them
        // to decide which results to return.
        for (const auto& output : outputs) outputKeys_.push_back(output.key);
    }

protected:
    bool execute(RenderState& state) override {
        std::string error;
        try {
            Dictionary arguments;
            arguments.reserve(inputs().size());
            for (const auto& input : inputs()) arguments.set(input->key(), input->value());
            // A call returns results, or nothing with the error text set, and that text is
            // reported below.
            if (auto results = lua_->call(kMainFunction, arguments, state.time, outputKeys_, error)) {
                for (const auto& [key, value] : *results) output(key)->setValue(value);
                clearError();
                return true;
            }
        } catch (const std::exception& e) {
            error = e.what();
        }
        reportError(std::move(error));
        resetOutputs();
        return false;
    }

private:
    std::unique_ptr<LuaSandbox> lua_;
    std::vector<std::string> outputKeys_;
};

// ---------------------------------------------------------------- settings

bool fail(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}

// Requires a non-empty "key". Type, name, default, minimum and maximum are optional, but each must
// have the right kind when present. The error text is a fragment that readPorts prefixes with the
// port's position.
bool readPort(const Value& entry, PortDeclaration& port, std::string& error) {
    const Dictionary* d = entry.dictionary();
    if (!d) return fail(error, "is not a dictionary");
    const Value* key = d->find("key");
    if (!key || !key->string() || key->string()->empty()) return fail(error, "has no \"key\" string");
    port.key = *key->string();
    if (const Value* type = d->find(QCPortAttributeTypeKey)) {
        // A type that is not a string and a string that names no known type are both refused.
        auto named = type->string() ? portTypeNamed(*type->string()) : std::nullopt;
        if (!named) return fail(error, "has an unknown type " + foundation::describe(*type));
        port.type = *named;
    }
    if (const Value* name = d->find(QCPortAttributeNameKey)) {
        if (!name->string()) return fail(error, "has a \"name\" that is not a string");
        port.name = *name->string();
    }
    if (const Value* def = d->find(QCPortAttributeDefaultValueKey)) port.defaultValue = *def;
    // Each pair holds a pointer to the bound it fills, so one loop body handles both minimum and
    // maximum.
    for (auto [attribute, bound] : {std::pair{QCPortAttributeMinimumValueKey, &port.minimum},
                                    std::pair{QCPortAttributeMaximumValueKey, &port.maximum}}) {
        if (const Value* v = d->find(attribute)) {
            if (!v->number()) return fail(error, "has a \"" + std::string(attribute) + "\" that is not a number");
            *bound = *v->number();
        }
    }
    return true;
}

// A missing field means no ports. Errors name the position and, if already read, the key: for
// example, `outputs[1] "x" has a "name" that is not a string`.
bool readPorts(const Dictionary& settings, const char* field, std::vector<PortDeclaration>& ports,
               std::string& error) {
    const Value* list = settings.find(field);
    if (!list) return true;
    if (!list->array()) return fail(error, std::string("\"") + field + "\" is not an array");
    for (std::size_t i = 0; i < list->array()->size(); ++i) {
        PortDeclaration port;
        std::string why;
        if (!readPort((*list->array())[i], port, why)) {
            return fail(error, std::string(field) + "[" + std::to_string(i) + "] " +
                                   (port.key.empty() ? "" : "\"" + port.key + "\" ") + why);
        }
        // Duplicate keys are checked against the ports read so far, so the second occurrence of a
        // key is the one reported.
        for (const auto& other : ports) {
            if (other.key == port.key) {
                return fail(error, std::string(field) + "[" + std::to_string(i) + "] repeats the key \"" + port.key + "\"");
            }
        }
        ports.push_back(std::move(port));
    }
    return true;
}

// The fallback is stored first, so out is set whenever the field is absent. Any nonzero number
// counts as true.
bool readBoolean(const Dictionary& settings, const char* field, bool fallback, bool& out, std::string& error) {
    out = fallback;
    const Value* v = settings.find(field);
    if (!v) return true;
    if (!v->number()) return fail(error, std::string("\"") + field + "\" is not a boolean");
    out = *v->number() != 0;
    return true;
}

// A whole number of at least 1.
template <typename Count>
bool readCount(const Dictionary& settings, const char* field, Count& out, std::string& error) {
    const Value* v = settings.find(field);
    if (!v) return true;
    // A Boolean value is refused before number() is consulted.
    auto n = v->kind() == Value::Kind::Boolean ? std::nullopt : v->number();
    // The 9.2e18 bound keeps the value below the largest int64 before the cast. For example, 3
    // passes, while 2.5, 0 and -1 fail.
    if (!n || *n < 1 || *n != std::floor(*n) || *n >= 9.2e18) {
        return fail(error, std::string("\"") + field + "\" is not a positive whole number");
    }
    out = static_cast<Count>(*n);
    return true;
}

// Checks run in this order: script text, port and budget settings, sandbox creation, running the
// script once, and finding main. Each failure sets error and returns null.
std::unique_ptr<Patch> createScript(const PatchContext& context, std::string& error) {
    const Dictionary& settings = context.settings;
    const Value* source = settings.find("script");
    if (!source || !source->string()) {
        error = "the node has no \"script\" text";
        return nullptr;
    }
    std::vector<PortDeclaration> inputs, outputs;
    bool timeDependent = true;
    // Budget fields keep their LuaBudget defaults unless the settings supply counts.
    LuaBudget budget;
    if (!readPorts(settings, "inputs", inputs, error) || !readPorts(settings, "outputs", outputs, error) ||
        !readBoolean(settings, "timeDependent", true, timeDependent, error) ||
        !readCount(settings, "instructionBudget", budget.instructions, error) ||
        !readCount(settings, "memoryBudget", budget.memoryBytes, error)) {
        return nullptr;
    }
    auto lua = LuaSandbox::create(budget, error);
    // The script body runs once, here at creation. Its globals, main among them, remain in the
    // sandbox for later calls.
    if (!lua || !lua->runChunk(*source->string(), "=script", error)) return nullptr;
    if (!lua->hasGlobalFunction(kMainFunction)) {
        error = std::string("the script defines no global function ") + kMainFunction;
        return nullptr;
    }
    return std::make_unique<ScriptPatch>(context.identifier, timeDependent, std::move(lua), inputs, outputs);
}

}  // namespace

// createScript serves as the factory directly, because it needs the node's settings.
void registerScriptPatch(PatchRegistrar& registrar) {
    registrar.registerPatchClass("Script", "Computes its outputs from its inputs and time with a Lua function",
                                 createScript);
}

}  // namespace ov::composition
