#pragma once

// Patches that hold other patches. A macro runs its consumer children in
// layer order, each run with a fresh epoch, so every processor a consumer
// pulls runs at most once per run; its own inputs reach children through
// internal ports, and children's outputs can be published as its outputs.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "composition/Patch.h"

namespace ov::composition {

class MacroPatch : public Patch {
public:
    MacroPatch(std::string className, std::string identifier);

    // Children in layer order.
    Patch& addChild(std::unique_ptr<Patch> child);
    Patch* child(std::string_view identifier) const;
    std::span<const std::unique_ptr<Patch>> children() const { return children_; }

    // Publishes an input of this macro whose value reaches each target (inputs
    // of children). Its declaration is the caller's.
    InputPort& publishInput(PortDeclaration declaration, const std::vector<InputPort*>& targets);
    // Publishes a child's output as an output of this macro.
    OutputPort& publishOutput(PortDeclaration declaration, OutputPort& source);

    // Call once children, connections and published ports are in place:
    // derives the execution mode and time dependence from the children and
    // refuses cycles among them. False with `error` naming the cycle.
    virtual bool finalize(std::string& error);

    bool setup(RenderState& state) override;
    void teardown(RenderState& state) override;
    void forEachChild(const std::function<void(Patch&)>& f) override;

    // Runs the children once, with a fresh epoch.
    bool executeSubpatches(RenderState& state);

    // The top of a tree runs on every render, whatever its children are.
    void markAsRoot() { setExecutionMode(ExecutionMode::Consumer); }

protected:
    bool execute(RenderState& state) override;
    // Hands this macro's input values to the children.
    void forwardInputs();
    // Pulls the published outputs' sources and copies their values out.
    void publishOutputs(RenderState& state);

private:
    struct PublishedInput {
        InputPort* port;
        std::unique_ptr<OutputPort> relay;  // owner-less: children connect to it
    };
    struct PublishedOutput {
        OutputPort* port;
        OutputPort* source;
    };
    std::vector<std::unique_ptr<Patch>> children_;
    // Children by identifier, so that loading stays linear in their number.
    std::unordered_map<std::string_view, Patch*> byIdentifier_;
    std::vector<PublishedInput> publishedInputs_;
    std::vector<PublishedOutput> publishedOutputs_;
    std::uint64_t epoch_ = 0;
};

class IteratorVariablesPatch;

// An iterator's count from its index port, as an unsigned 32-bit number:
// negative gives 0 (so does NaN, which index ports read as 0), and counts
// beyond 2^32 - 1 saturate rather than wrap to a small number.
std::uint32_t iterationCount(std::int64_t index);

// Runs its children once per index, "count" times per execution. How it
// runs them can be replaced at start-up; the replacement reaches the
// iterator's state through instanceVariable().
class QCIterator : public MacroPatch {
public:
    explicit QCIterator(std::string identifier);

    using Execute = bool (*)(QCIterator& self, RenderState& state, double time, const foundation::Dictionary& arguments);
    using ExecuteSubpatches = bool (*)(QCIterator& self, double time, const foundation::Dictionary& arguments);

    static Execute executeImplementation();
    // Returns the implementation it replaces.
    static Execute setExecuteImplementation(Execute implementation);
    static bool defaultExecute(QCIterator& self, RenderState& state, double time, const foundation::Dictionary& arguments);
    // Runs the children once for the current index, in the state of the
    // execution in progress.
    static ExecuteSubpatches executeSubpatchesImplementation();
    // Takes one iteration from the frame's budget; when none is left, says
    // so once (with the count asked for) and answers false: stop iterating.
    static bool takeIteration(QCIterator& self, RenderState& state, std::uint32_t count);

    // "_currentIndex" (std::uint32_t), "inputCount" (InputPort*, whose
    // indexValue() is the count) and "_executionFlags" (std::uint32_t); null
    // for any other name.
    void* instanceVariable(std::string_view name);

    std::uint32_t currentIndex() const { return currentIndex_; }
    std::uint32_t iterations() const;

    bool finalize(std::string& error) override;

protected:
    bool execute(RenderState& state) override;

private:
    static bool runSubpatches(QCIterator& self, double time, const foundation::Dictionary& arguments);

    std::uint32_t currentIndex_ = 0;
    InputPort* inputCount_ = nullptr;
    std::uint32_t executionFlags_ = 0;
    RenderState* running_ = nullptr;  // set while an execution is in progress
};

}  // namespace ov::composition
