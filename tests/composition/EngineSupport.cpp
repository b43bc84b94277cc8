/*
 * Lets engine tests write compositions inline and watch them evaluate. loadRootPatch wraps a
 * rootPatch body in a property-list document and loads its bytes. registerTestPatches adds three
 * patch classes, and every instance of them writes to one process-wide Recorded: the processor
 * counts its runs and the recorder stores what it receives. The classes must be registered before
 * a document that names them is loaded. Nothing here clears the record, so tests reset recorded()
 * themselves between cases.
 */
#include "composition/EngineSupport.h"

#include "composition/Registry.h"

namespace ov::test {

using namespace ov::composition;

std::string plistDocument(const std::string& rootEntries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + rootEntries + "</dict></plist>";
}

Composition::LoadReport loadRootPatch(const std::string& rootPatchBody, const std::string& extraRootEntries) {
    std::string doc = plistDocument("<key>rootPatch</key><dict>" + rootPatchBody + "</dict>" + extraRootEntries);
    // The document's bytes are viewed in place, and doc stays alive until load returns.
    return Composition::load(std::span(reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()), {});
}

Recorded& recorded() {
    // A function-local static, so every test patch instance in the process writes to the same
    // record.
    static Recorded r;
    return r;
}

namespace {

class TestProcessor : public Patch {
public:
    explicit TestProcessor(std::string id) : Patch("TestProcessor", std::move(id), ExecutionMode::Processor) {
        addInput({.key = "in", .type = PortType::Number});
        addOutput({.key = "out", .type = PortType::Number});
    }

protected:
    bool execute(RenderState&) override {
        ++recorded().processorRuns;
        // Reading "in" as a number and writing it to "out" makes the output follow the input,
        // while the counter shows how often that happened.
        output("out")->setValue(input("in")->number());
        return true;
    }
};

class TestPassThrough : public Patch {
public:
    explicit TestPassThrough(std::string id) : Patch("TestPassThrough", std::move(id), ExecutionMode::Processor) {
        addInput({.key = "in", .type = PortType::Virtual});
        addOutput({.key = "out", .type = PortType::Virtual});
    }

protected:
    bool execute(RenderState&) override {
        output("out")->setValue(input("in")->value());
        return true;
    }
};

class TestRecorder : public Patch {
public:
    explicit TestRecorder(std::string id) : Patch("TestRecorder", std::move(id), ExecutionMode::Consumer) {
        addInput({.key = "value", .type = PortType::Virtual});
        addInput({.key = "failAt", .type = PortType::Number, .defaultValue = -1.0});
    }

protected:
    bool execute(RenderState&) override {
        recorded().values.push_back(input("value")->value());
        // Only a numeric value can trigger a failure, since n is empty for other kinds. With the
        // default failAt of -1, an index counting from 0 never matches.
        auto n = input("value")->value().number();
        return !(n && *n == input("failAt")->number());
    }
};

}  // namespace

void registerTestPatches() {
    auto& manager = GFNodeManager::shared();
    // Registration is skipped when the first class is known already, so each test's SetUp may call
    // this again.
    if (manager.patchClass("TestProcessor")) return;  // a registry reset forgets them
    manager.registerPatchClass("TestProcessor", "test", [](const PatchContext& c, std::string&) -> std::unique_ptr<Patch> {
        return std::make_unique<TestProcessor>(c.identifier);
    }, "test");
    manager.registerPatchClass("TestPassThrough", "test", [](const PatchContext& c, std::string&) -> std::unique_ptr<Patch> {
        return std::make_unique<TestPassThrough>(c.identifier);
    }, "test");
    manager.registerPatchClass("TestRecorder", "test", [](const PatchContext& c, std::string&) -> std::unique_ptr<Patch> {
        return std::make_unique<TestRecorder>(c.identifier);
    }, "test");
}

}  // namespace ov::test
