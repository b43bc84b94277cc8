/*
 * Defines typed ports and the pull-based evaluation of a patch. Every value stored in a port is
 * first converted to the port's declared type. An output port counts a generation that advances
 * only when its value changes. An input port either holds a constant or follows a source output,
 * and copies the source's value when it sees a newer generation. Patch::evaluate runs at most once
 * per epoch: it evaluates each input's source owner first, pulls, and then executes if the patch
 * is a consumer, has a changed input or depends on time.
 */
#include "composition/Patch.h"

#include "foundation/Log.h"

namespace ov::composition {

using foundation::Value;

foundation::Dictionary PortDeclaration::attributes() const {
    foundation::Dictionary a;
    a.set(QCPortAttributeTypeKey, portTypeName(type));
    a.set(QCPortAttributeNameKey, displayName());
    if (minimum) a.set(QCPortAttributeMinimumValueKey, *minimum);
    if (maximum) a.set(QCPortAttributeMaximumValueKey, *maximum);
    // A null default falls back to the type's own default; otherwise the given default is
    // converted to the port's type. If the result is still null, the key is left out of the
    // dictionary.
    Value def = defaultValue.isNull() ? defaultValueFor(type) : convertValue(defaultValue, type);
    if (!def.isNull()) a.set(QCPortAttributeDefaultValueKey, def);
    if (!menuItems.empty()) {
        foundation::Array items;
        for (const auto& item : menuItems) items.append(item);
        a.set(QCPortAttributeMenuItemsKey, items);
    }
    return a;
}

// ---------------------------------------------------------------- ports

OutputPort::OutputPort(Patch* owner, PortDeclaration declaration)
    : declaration_(std::move(declaration)), owner_(owner) {
    // Same rule as attributes(): a declared default, converted to the port's type, or else the
    // type's default.
    value_ = declaration_.defaultValue.isNull() ? defaultValueFor(declaration_.type)
                                                : convertValue(declaration_.defaultValue, declaration_.type);
}

void OutputPort::setValue(const Value& value) {
    Value converted = convertValue(value, declaration_.type);
    // A converted value that compares equal but has a different kind still counts as new. The
    // generation starts at 1 while inputs start at 0, so an input's first pull always copies.
    if (converted == value_ && converted.kind() == value_.kind()) return;
    value_ = std::move(converted);
    ++generation_;
}

InputPort::InputPort(Patch& owner, PortDeclaration declaration) : declaration_(std::move(declaration)), owner_(&owner) {
    value_ = declaration_.defaultValue.isNull() ? defaultValueFor(declaration_.type)
                                                : convertValue(declaration_.defaultValue, declaration_.type);
}

// A value with no numeric reading gives 0.
double InputPort::number() const { return value_.number().value_or(0.0); }

bool InputPort::boolean() const {
    // A value that is not a boolean is true only when it has a nonzero numeric reading; anything
    // else is false.
    if (auto b = value_.boolean()) return *b;
    auto n = value_.number();
    return n && *n != 0;
}

std::int64_t InputPort::index() const {
    if (auto i = value_.integer()) return *i;
    // A value that is not an integer goes through the Index conversion, and anything that
    // conversion cannot read gives 0.
    return convertValue(value_, PortType::Index).integer().value_or(0);
}

const std::string& InputPort::string() const {
    // The static empty string keeps the returned reference valid when the value holds no string.
    static const std::string empty;
    const std::string* s = value_.string();
    return s ? *s : empty;
}

foundation::Color InputPort::color() const {
    if (auto c = value_.color()) return *c;
    return *convertValue(value_, PortType::Color).color();
}

bool InputPort::setValue(const Value& value) {
    // While connected, the value comes only from the source, so constants are refused and the
    // method answers false.
    if (source_) return false;
    Value converted = convertValue(value, declaration_.type);
    // Setting a value equal to the current one, of the same kind, is not a change and leaves
    // changed_ untouched.
    if (converted == value_ && converted.kind() == value_.kind()) return false;
    value_ = std::move(converted);
    changed_ = true;
    return true;
}

void InputPort::connect(OutputPort* source) {
    source_ = source;
    // Resetting to 0 makes the next pull copy from the new source, whose generation starts at 1.
    // Connecting null disconnects and keeps the last value as a constant.
    sourceGeneration_ = 0;
}

bool InputPort::pull() {
    // No source, or no newer generation since the last copy, means nothing to take.
    if (!source_ || source_->generation() == sourceGeneration_) return false;
    sourceGeneration_ = source_->generation();
    value_ = convertValue(source_->value(), declaration_.type);
    changed_ = true;
    return true;
}

// ---------------------------------------------------------------- Patch

Patch::Patch(std::string className, std::string identifier, ExecutionMode mode, bool dependsOnTime)
    : className_(std::move(className)), identifier_(std::move(identifier)), mode_(mode), dependsOnTime_(dependsOnTime) {}

Patch::~Patch() = default;

InputPort* Patch::input(std::string_view key) const {
    // Linear search over the ports in the order they were added; the first matching key wins.
    for (const auto& p : inputs_) {
        if (p->key() == key) return p.get();
    }
    return nullptr;
}

OutputPort* Patch::output(std::string_view key) const {
    for (const auto& p : outputs_) {
        if (p->key() == key) return p.get();
    }
    return nullptr;
}

InputPort& Patch::addInput(PortDeclaration declaration) {
    // Ports are held through unique_ptr, so references returned here stay valid as more ports are
    // added.
    inputs_.push_back(std::make_unique<InputPort>(*this, std::move(declaration)));
    return *inputs_.back();
}

OutputPort& Patch::addOutput(PortDeclaration declaration) {
    outputs_.push_back(std::make_unique<OutputPort>(this, std::move(declaration)));
    return *outputs_.back();
}

void Patch::addInputs(std::span<const PortDeclaration> declarations) {
    for (const auto& d : declarations) addInput(d);
}

void Patch::addOutputs(std::span<const PortDeclaration> declarations) {
    for (const auto& d : declarations) addOutput(d);
}

void Patch::resetOutputs() {
    for (auto& o : outputs_) {
        const auto& d = o->declaration();
        // The raw declared default is passed in, and setValue converts it to the port's type.
        o->setValue(d.defaultValue.isNull() ? defaultValueFor(d.type) : d.defaultValue);
    }
}

bool Patch::evaluate(RenderState& state, std::uint64_t epoch) {
    // A second evaluation in the same epoch returns the cached result without pulling or
    // executing.
    if (evaluatedEpoch_ == epoch) return lastResult_;
    evaluatedEpoch_ = epoch;
    // The first evaluation always counts as changed, so every patch executes at least once.
    bool changed = !executedOnce_;
    for (auto& in : inputs_) {
        // Sources are evaluated before pulling so that the value pulled is this epoch's.
        // Owner-less relays are only pulled. Recursion depth follows the length of the connection
        // chain.
        if (OutputPort* source = in->source_; source && source->owner()) source->owner()->evaluate(state, epoch);
        in->pull();
        changed |= in->changed_;
    }
    if (mode_ == ExecutionMode::Consumer || changed || dependsOnTime_) {
        lastResult_ = execute(state);
        executedOnce_ = true;
        // Change flags are cleared only after an execute, so a change is never lost to a skipped
        // run.
        for (auto& in : inputs_) in->changed_ = false;
    }
    return lastResult_;
}

bool Patch::setup(RenderState&) { return true; }
void Patch::teardown(RenderState&) {}
void Patch::forEachChild(const std::function<void(Patch&)>&) {}

void Patch::reportError(std::string message) {
    // Only a message different from the last one logged is written to the log. clearError() does
    // not reset this, so the same message after a clear stays silent.
    if (message != loggedError_) {
        foundation::log(className_ + " \"" + identifier_ + "\": " + message);
        loggedError_ = message;
    }
    error_ = std::move(message);
}

}  // namespace ov::composition
