#pragma once

// Patches and their typed ports. A patch class declares its ports as data
// (a table of PortDeclaration rows) and implements execute(); evaluation
// (MacroPatch) decides when execute() runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "composition/Types.h"
#include "foundation/Value.h"

namespace ov::composition {

class GLContext;
class GLResources;
class Patch;

struct PortDeclaration {
    std::string key;
    PortType type = PortType::Virtual;
    std::string name;                // shown to users; the key when empty
    foundation::Value defaultValue;  // the type's default when null
    std::optional<double> minimum, maximum;
    std::vector<std::string> menuItems;

    const std::string& displayName() const { return name.empty() ? key : name; }
    // The attribute dictionary published ports report.
    foundation::Dictionary attributes() const;
};

class OutputPort {
public:
    // `owner` is null for the internal ports through which a macro hands its
    // own inputs to its children.
    OutputPort(Patch* owner, PortDeclaration declaration);

    const PortDeclaration& declaration() const { return declaration_; }
    const std::string& key() const { return declaration_.key; }
    PortType type() const { return declaration_.type; }
    Patch* owner() const { return owner_; }

    const foundation::Value& value() const { return value_; }
    // Stores `value` converted to the port's type. Connected inputs see a
    // change only when the new value differs from the old one.
    void setValue(const foundation::Value& value);
    std::uint64_t generation() const { return generation_; }

private:
    PortDeclaration declaration_;
    Patch* owner_;
    foundation::Value value_;
    std::uint64_t generation_ = 1;
};

class InputPort {
public:
    InputPort(Patch& owner, PortDeclaration declaration);

    const PortDeclaration& declaration() const { return declaration_; }
    const std::string& key() const { return declaration_.key; }
    PortType type() const { return declaration_.type; }
    Patch& owner() const { return *owner_; }

    const foundation::Value& value() const { return value_; }
    double number() const;
    bool boolean() const;
    std::int64_t index() const;
    std::int64_t indexValue() const { return index(); }
    const std::string& string() const;
    foundation::Color color() const;
    foundation::ImageRef image() const { return value_.image(); }

    // Sets a constant (converted to the port's type); ignored while connected.
    // True when the value changed.
    bool setValue(const foundation::Value& value);
    // Changed since the owner last executed.
    bool changed() const { return changed_; }

    OutputPort* source() const { return source_; }
    void connect(OutputPort* source);

private:
    friend class Patch;
    // Takes the source's value when it has a newer one. True when it did.
    bool pull();

    PortDeclaration declaration_;
    Patch* owner_;
    foundation::Value value_;
    OutputPort* source_ = nullptr;
    std::uint64_t sourceGeneration_ = 0;
    bool changed_ = true;
};

enum class ExecutionMode {
    Processor,  // computes outputs from inputs; runs when pulled and something changed
    Consumer,   // draws; runs every time its macro runs, in layer order
};

// What one render hands to every patch it executes. Lives for the render.
// Iterations of all iterators together in one frame: a count of 2^32 - 1,
// or nested iterators multiplying up, would otherwise hold the frame for
// minutes.
inline constexpr std::uint64_t kIterationsPerFrame = 100'000;

struct RenderState {
    GLContext* context = nullptr;      // current on this thread; null when evaluating without GL
    GLResources* resources = nullptr;  // shared programs and buffers of the renderer
    unsigned framebuffer = 0;          // what consumers draw into now
    int width = 0, height = 0;         // its size in pixels
    double time = 0;
    const foundation::Dictionary* arguments = nullptr;
    std::uint64_t epochCounter = 0;    // hands out evaluation epochs
    std::uint64_t iterationsLeft = kIterationsPerFrame;  // this frame's, for iterators

    std::uint64_t nextEpoch() { return ++epochCounter; }
    // The vertical half-extent of the drawing area: x spans -1..1, y spans
    // -aspect..aspect with aspect = height / width.
    double aspect() const { return width > 0 ? static_cast<double>(height) / width : 1.0; }
};

class Patch {
public:
    Patch(std::string className, std::string identifier, ExecutionMode mode, bool dependsOnTime = false);
    virtual ~Patch();
    Patch(const Patch&) = delete;
    Patch& operator=(const Patch&) = delete;

    const std::string& className() const { return className_; }
    const std::string& identifier() const { return identifier_; }
    ExecutionMode executionMode() const { return mode_; }
    // Runs every time it is evaluated, changed inputs or not (time, mouse, iteration).
    bool dependsOnTime() const { return dependsOnTime_; }

    std::span<const std::unique_ptr<InputPort>> inputs() const { return inputs_; }
    std::span<const std::unique_ptr<OutputPort>> outputs() const { return outputs_; }
    InputPort* input(std::string_view key) const;
    OutputPort* output(std::string_view key) const;

    // The patch's user information; the host may change it freely.
    foundation::Dictionary& userInfo() { return userInfo_; }

    // Evaluates the patch for `epoch`: pulls connected inputs (evaluating
    // their sources first) and executes when needed. At most once per epoch.
    bool evaluate(RenderState& state, std::uint64_t epoch);

    // Prepares GL objects; called with the context current before the first
    // execute. A false result disables the patch (its error says why).
    virtual bool setup(RenderState& state);
    // GL objects are going away with their context.
    virtual void teardown(RenderState& state);
    // Calls f on every patch below this one (macros override).
    virtual void forEachChild(const std::function<void(Patch&)>& f);

    // The node error: recorded, and logged once per distinct message with the
    // node's identity. Outputs keep their defaults while it stands.
    void reportError(std::string message);
    void clearError() { error_.clear(); }
    const std::string& error() const { return error_; }

protected:
    virtual bool execute(RenderState& state) = 0;

    InputPort& addInput(PortDeclaration declaration);
    OutputPort& addOutput(PortDeclaration declaration);
    void addInputs(std::span<const PortDeclaration> declarations);
    void addOutputs(std::span<const PortDeclaration> declarations);
    void resetOutputs();
    // For macros: this patch depends on time because a child does.
    void setDependsOnTime(bool value) { dependsOnTime_ = value; }
    void setExecutionMode(ExecutionMode mode) { mode_ = mode; }

private:
    std::string className_, identifier_;
    ExecutionMode mode_;
    bool dependsOnTime_;
    std::vector<std::unique_ptr<InputPort>> inputs_;
    std::vector<std::unique_ptr<OutputPort>> outputs_;
    foundation::Dictionary userInfo_;
    std::string error_, loggedError_;
    std::uint64_t evaluatedEpoch_ = 0;
    bool executedOnce_ = false;
    bool lastResult_ = true;
};

}  // namespace ov::composition
