/*
 * Groups patches into macros and iterators. A MacroPatch owns its children in layer order and
 * indexes them by identifier. It passes its own input values to children through owner-less relay
 * output ports, and it copies chosen child outputs out as its own outputs. On each run it forwards
 * inputs first, then evaluates its consumer children under one fresh epoch, then pulls and copies
 * its published outputs. finalize() must run once wiring is done: it derives the macro's mode and
 * time dependence from its children and rejects connection cycles. QCIterator repeats the child
 * run once per index through a swappable function pointer, drawing on a per-frame budget, and
 * IteratorVariablesPatch reports the index of the iterator that finalize() bound it to.
 */
#include "composition/Macro.h"

#include <algorithm>
#include <cassert>
#include <functional>
#include <limits>

#include "composition/Registry.h"
#include "composition/patches/BuiltIns.h"

namespace ov::composition {

using foundation::Dictionary;

// ---------------------------------------------------------------- MacroPatch

MacroPatch::MacroPatch(std::string className, std::string identifier)
    : Patch(std::move(className), std::move(identifier), ExecutionMode::Processor) {}

// The map's key views the child's own identifier string and its value points at the child; both
// stay valid as children_ grows, because the vector moves only the unique_ptrs and not the patches
// they own.
Patch& MacroPatch::addChild(std::unique_ptr<Patch> child) {
    children_.push_back(std::move(child));
    Patch& added = *children_.back();
    // The first of a name keeps it, as a search in layer order would find.
    byIdentifier_.emplace(added.identifier(), &added);
    return added;
}

// Null when no child has the identifier; with duplicate identifiers this answers the child added
// first.
Patch* MacroPatch::child(std::string_view identifier) const {
    auto found = byIdentifier_.find(identifier);
    return found == byIdentifier_.end() ? nullptr : found->second;
}

// Children connect to an owner-less relay rather than to the published port, so Patch::evaluate
// finds no owner to evaluate on those connections and only pulls the relay's value.
InputPort& MacroPatch::publishInput(PortDeclaration declaration, const std::vector<InputPort*>& targets) {
    InputPort& port = addInput(declaration);
    // The declaration is copied into the input above before it is moved here; swapping the two
    // lines would give the input a moved-from declaration.
    auto relay = std::make_unique<OutputPort>(nullptr, std::move(declaration));
    // Seeds the relay with the input's starting value, so children that pull before the first run
    // already see the port's default.
    relay->setValue(port.value());
    for (InputPort* target : targets) target->connect(relay.get());
    publishedInputs_.push_back({&port, std::move(relay)});
    return port;
}

OutputPort& MacroPatch::publishOutput(PortDeclaration declaration, OutputPort& source) {
    OutputPort& port = addOutput(std::move(declaration));
    // Only pointers are kept: the source is evaluated and its value copied on every run by
    // publishOutputs().
    publishedOutputs_.push_back({&port, &source});
    return port;
}

bool MacroPatch::finalize(std::string& error) {
    bool consumer = false, timed = false;
    for (const auto& c : children_) {
        consumer |= c->executionMode() == ExecutionMode::Consumer;
        timed |= c->dependsOnTime();
    }
    // A macro becomes a consumer if any child is one; a macro holding only processors runs only
    // when something downstream pulls it.
    setExecutionMode(consumer ? ExecutionMode::Consumer : ExecutionMode::Processor);
    setDependsOnTime(timed);

    // Cycles among the children, through their connections: a depth-first
    // walk with a stack of its own (a chain of connections may be as long as
    // the file makes it).
    enum Mark { Unseen, Open, Done };
    // Open marks a child on the current path, so reaching an Open child again closes a cycle; Done
    // children are fully explored and are not entered again.
    std::vector<Mark> marks(children_.size(), Unseen);
    // Sources owned by patches outside this macro, and owner-less relays, are not in this map, so
    // connections to them are ignored.
    std::unordered_map<const Patch*, std::size_t> indexOf;
    for (std::size_t i = 0; i < children_.size(); ++i) indexOf.emplace(children_[i].get(), i);
    // Records which child is being explored and which of its inputs to look at next, so that after
    // returning from a deeper child the walk resumes where it stopped.
    struct Step {
        std::size_t child, nextInput;
    };
    std::vector<Step> path;
    for (std::size_t root = 0; root < children_.size(); ++root) {
        if (marks[root] != Unseen) continue;
        marks[root] = Open;
        path.push_back({root, 0});
        while (!path.empty()) {
            // The reference is fetched again on every turn because push_back further down may
            // reallocate path and leave an older reference dangling.
            Step& step = path.back();
            auto inputs = children_[step.child]->inputs();
            if (step.nextInput == inputs.size()) {
                marks[step.child] = Done;
                path.pop_back();
                continue;
            }
            const auto& in = inputs[step.nextInput++];
            if (!in->source()) continue;
            auto found = indexOf.find(in->source()->owner());
            if (found == indexOf.end()) continue;
            std::size_t j = found->second;
            if (marks[j] == Open) {
                std::string cycle;
                // The cycle is printed from the first point where j appears on the path. For
                // example, path A, B, C with C fed by A gives "connections form a cycle: A -> B ->
                // C -> A".
                auto from = std::find_if(path.begin(), path.end(), [&](const Step& s) { return s.child == j; });
                for (auto it = from; it != path.end(); ++it) cycle += children_[it->child]->identifier() + " -> ";
                error = "connections form a cycle: " + cycle + children_[j]->identifier();
                return false;
            }
            // Done children are skipped, so each child is pushed at most once and the walk stays
            // linear in children plus connections.
            if (marks[j] == Unseen) {
                marks[j] = Open;
                path.push_back({j, 0});
            }
        }
    }
    return true;
}

bool MacroPatch::setup(RenderState& state) {
    // The children's results are not collected, and the macro answers true whatever they return.
    for (const auto& c : children_) c->setup(state);
    return true;
}

void MacroPatch::teardown(RenderState& state) {
    for (const auto& c : children_) c->teardown(state);
}

// Walks the tree depth-first: each child is visited before its own descendants.
void MacroPatch::forEachChild(const std::function<void(Patch&)>& f) {
    for (const auto& c : children_) {
        f(*c);
        c->forEachChild(f);
    }
}

void MacroPatch::forwardInputs() {
    // The relay bumps its generation only when the value really differs, so connected child inputs
    // register a change only then.
    for (auto& p : publishedInputs_) p.relay->setValue(p.port->value());
}

bool MacroPatch::executeSubpatches(RenderState& state) {
    // The epoch is kept in epoch_ so that publishOutputs() evaluates sources under the same epoch
    // and does not run them a second time.
    epoch_ = state.nextEpoch();
    bool ok = true;
    for (const auto& c : children_) {
        // Only consumers are started here; processors run when a consumer's Patch::evaluate pulls
        // them. Using &= keeps later children running after one of them fails.
        if (c->executionMode() == ExecutionMode::Consumer) ok &= c->evaluate(state, epoch_);
    }
    return ok;
}

void MacroPatch::publishOutputs(RenderState& state) {
    for (auto& p : publishedOutputs_) {
        // A source that already ran in this epoch returns its cached result. A fresh epoch is
        // taken only while epoch_ is still 0, that is, before any executeSubpatches().
        if (Patch* owner = p.source->owner()) owner->evaluate(state, epoch_ ? epoch_ : state.nextEpoch());
        p.port->setValue(p.source->value());
    }
}

bool MacroPatch::execute(RenderState& state) {
    // The order matters: children must see this run's input values before they execute, and
    // outputs are copied only after they have.
    forwardInputs();
    bool ok = executeSubpatches(state);
    publishOutputs(state);
    return ok;
}

// ---------------------------------------------------------------- QCIterator

namespace {

// A single process-wide implementation shared by every iterator; replacing it affects all of them.
QCIterator::Execute gIteratorExecute = &QCIterator::defaultExecute;

const PortDeclaration kIteratorInputs[] = {
    {.key = "count", .type = PortType::Index, .name = "Iterations", .defaultValue = 1},
};

}  // namespace

QCIterator::QCIterator(std::string identifier) : MacroPatch("Iterator", std::move(identifier)) {
    addInputs(kIteratorInputs);
    // Caches the count port so that every run reads it without searching by key.
    inputCount_ = input("count");
}

QCIterator::Execute QCIterator::executeImplementation() { return gIteratorExecute; }

QCIterator::Execute QCIterator::setExecuteImplementation(Execute implementation) {
    auto old = gIteratorExecute;
    // Returns the previous implementation, so a replacement can chain to it or restore it.
    gIteratorExecute = implementation;
    return old;
}

QCIterator::ExecuteSubpatches QCIterator::executeSubpatchesImplementation() { return &QCIterator::runSubpatches; }

// The time and arguments are ignored; the render state comes from running_, which execute() sets
// for the duration of the call.
bool QCIterator::runSubpatches(QCIterator& self, double, const Dictionary&) {
    assert(self.running_ && "executeSubpatches outside an execution of the iterator");
    return self.executeSubpatches(*self.running_);
}

std::uint32_t iterationCount(std::int64_t index) {
    // For example, -3 gives 0, 7 gives 7, and 5000000000 gives 4294967295.
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(index, 0, std::numeric_limits<std::uint32_t>::max()));
}

bool QCIterator::takeIteration(QCIterator& self, RenderState& state, std::uint32_t count) {
    // The budget lives in RenderState, so every iterator in the frame, nested ones included, draws
    // on the same count.
    if (state.iterationsLeft > 0) {
        --state.iterationsLeft;
        return true;
    }
    // reportError logs only when the message differs from the last one logged. Because the count
    // is part of the message, a different count logs again.
    self.reportError("stopped: a frame runs at most " + std::to_string(kIterationsPerFrame) +
                     " iterations in all (this iterator asks for " + std::to_string(count) + ")");
    return false;
}

bool QCIterator::defaultExecute(QCIterator& self, RenderState& state, double time, const Dictionary& arguments) {
    std::uint32_t count = iterationCount(self.inputCount_->indexValue());
    // Each pass runs the children under a fresh epoch, so processors re-run for every index. With
    // count 3 and 2 iterations left in the budget, indices 0 and 1 run, then the third
    // takeIteration fails.
    for (self.currentIndex_ = 0; self.currentIndex_ < count; ++self.currentIndex_) {
        // An exhausted budget ends the loop with true, so the render carries on without the
        // remaining indices; a failing child run ends it with false.
        if (!takeIteration(self, state, count)) return true;
        if (!runSubpatches(self, time, arguments)) return false;
    }
    return true;
}

// Returns raw addresses of members; the caller must cast each one to the type the header lists for
// it.
void* QCIterator::instanceVariable(std::string_view name) {
    if (name == "_currentIndex") return &currentIndex_;
    if (name == "inputCount") return &inputCount_;
    if (name == "_executionFlags") return &executionFlags_;
    return nullptr;
}

// Reads the count port's current value each time, so the result follows the port.
std::uint32_t QCIterator::iterations() const { return iterationCount(inputCount_->indexValue()); }

bool QCIterator::execute(RenderState& state) {
    static const Dictionary kNoArguments;
    forwardInputs();
    // running_ is set only around the call, so runSubpatches() works only from inside an
    // execution.
    running_ = &state;
    // A null arguments pointer is replaced by an empty dictionary that lives for the whole
    // process.
    bool ok = gIteratorExecute(*this, state, state.time, state.arguments ? *state.arguments : kNoArguments);
    running_ = nullptr;
    publishOutputs(state);
    return ok;
}

// ---------------------------------------------------------------- Iterator Variables

// The index of the iteration in progress, for patches inside an iterator.
class IteratorVariablesPatch : public Patch {
public:
    explicit IteratorVariablesPatch(std::string identifier)
        : Patch("IteratorVariables", std::move(identifier), ExecutionMode::Processor, /*dependsOnTime=*/true) {
        static const PortDeclaration kOutputs[] = {
            {.key = "currentIndex", .type = PortType::Index, .name = "Current Index"},
            {.key = "currentPosition", .type = PortType::Number, .name = "Current Position"},
            {.key = "iterations", .type = PortType::Index, .name = "Iterations"},
        };
        addOutputs(kOutputs);
    }
    // Set by the nearest enclosing QCIterator's finalize(); stays null outside any iterator.
    QCIterator* iterator = nullptr;

protected:
    bool execute(RenderState&) override {
        if (!iterator) {
            reportError("not inside an iterator");
            // When unbound, outputs fall back to their defaults before the failure is reported.
            resetOutputs();
            return false;
        }
        std::uint32_t n = iterator->iterations(), i = iterator->currentIndex();
        output("currentIndex")->setValue(static_cast<std::int64_t>(i));
        // The position runs from 0 to 1 across the iterations; for example, n = 5 and i = 2 gives
        // 0.5, and n of 0 or 1 gives 0.
        output("currentPosition")->setValue(n > 1 ? static_cast<double>(i) / (n - 1) : 0.0);
        output("iterations")->setValue(static_cast<std::int64_t>(n));
        return true;
    }
};

bool QCIterator::finalize(std::string& error) {
    // If the base check finds a cycle, no binding is done.
    if (!MacroPatch::finalize(error)) return false;
    // Iterator variables answer to the nearest iterator around them.
    std::function<void(MacroPatch&)> bind = [&](MacroPatch& macro) {
        for (const auto& c : macro.children()) {
            if (auto* v = dynamic_cast<IteratorVariablesPatch*>(c.get())) v->iterator = this;
            else if (auto* m = dynamic_cast<MacroPatch*>(c.get()); m && !dynamic_cast<QCIterator*>(m)) bind(*m);
        }
    };
    bind(*this);
    setDependsOnTime(true);  // its children see a new index on every run
    return true;
}

// Each factory uses only the context's identifier and never writes the error string.
void registerMacroPatches(PatchRegistrar& registrar) {
    registrar.registerPatchClass("Macro", "groups patches; publishes their ports",
                                 [](const PatchContext& c, std::string&) -> std::unique_ptr<Patch> {
                                     return std::make_unique<MacroPatch>("Macro", c.identifier);
                                 });
    registrar.registerPatchClass("Iterator", "runs its patches once per index",
                                 [](const PatchContext& c, std::string&) -> std::unique_ptr<Patch> {
                                     return std::make_unique<QCIterator>(c.identifier);
                                 });
    registrar.registerPatchClass("IteratorVariables", "the index of the iteration in progress",
                                 [](const PatchContext& c, std::string&) -> std::unique_ptr<Patch> {
                                     return std::make_unique<IteratorVariablesPatch>(c.identifier);
                                 });
}

}  // namespace ov::composition
