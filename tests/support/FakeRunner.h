#pragma once

// What a runner on the fake platform needs besides the platform, shared by
// the controller's tests and the fuzz target of composition requests: a
// renderer that records what it is given and answers with set outputs, and
// a bundle written to disk around a payload.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "composition/Composition.h"
#include "controller/RunnerController.h"
#include "foundation/Value.h"
#include "foundation/Bundle.h"
#include "foundation/UserDefaults.h"
#include "platform/OpenGL.h"
#include "platform/fake/FakePlatform.h"
#include "support/TestSupport.h"

namespace ov::test {

struct RecordingRenderer : FrameRenderer {
    explicit RecordingRenderer(platform::OpenGLContext* context = nullptr) : context(context) {}
    platform::OpenGLContext* context;  // made current by every render, as the engine does
    int contextRefused = 0;
    std::vector<double> times;
    std::vector<foundation::Dictionary> arguments;
    std::vector<foundation::Dictionary> frameInputs;  // the protocol inputs each frame saw
    foundation::Dictionary inputs, info;
    foundation::Dictionary outputs;
    bool record = true;  // off for benchmarks and fuzzing

    bool renderAtTime(double time, const foundation::Dictionary& a) override;
    bool setValueForInputKey(const foundation::Value& value, std::string_view key) override;
    foundation::Value valueForInputKey(std::string_view key) const override;
    const foundation::Value& valueForOutputKey(std::string_view key) override;
    foundation::Dictionary& userInfo() override { return info; }
    // What errors() answers once it has rendered.
    std::vector<std::string> errorsAfterRender;
    std::vector<std::string> errors() const override { return times.empty() ? std::vector<std::string>{} : errorsAfterRender; }
};

// Writes a bundle at `bundlePath` whose runner is Contents/Linux/demo-runner:
// the scrambled payload of `root` and an Info.plist (with `helpURL` when not
// empty). The reason in `error` when a file cannot be written.
bool writeRunnerBundle(const std::string& bundlePath, const foundation::Dictionary& root, const std::string& helpURL,
                       std::string* error);

// A composition file's root dictionary from the XML of its entries.
foundation::Dictionary compositionRoot(const std::string& entries);

// A controller started on the fake platform, playing a bundle (in a fresh
// temporary folder) whose composition file holds `rootEntries`; its renderer
// records nothing. For benchmarks and fuzzing, where no test fixture runs.
struct StartedRunner {
    explicit StartedRunner(const std::string& rootEntries,
                           const std::function<void(platform::fake::FakeApplication&)>& prepare = {});
    ~StartedRunner();
    TempDir folder;
    platform::fake::FakeApplication app;
    std::unique_ptr<foundation::Bundle> bundle;
    std::unique_ptr<foundation::UserDefaults> defaults;
    std::unique_ptr<composition::EngineCompositionFactory> factory;
    RecordingRenderer* renderer = nullptr;
    std::unique_ptr<RunnerController> controller;
};

}  // namespace ov::test
