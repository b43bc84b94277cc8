#pragma once

// A runner with a fake platform: a bundle on disk holding the payload a test
// chooses, the engine for compositions, and a renderer that records.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "composition/Composition.h"
#include "controller/RunnerController.h"
#include "foundation/Bundle.h"
#include "foundation/UserDefaults.h"
#include "platform/fake/FakePlatform.h"
#include "support/FakeRunner.h"
#include "support/TestSupport.h"

namespace ov::test {

class RunnerFixture : public ::testing::Test {
protected:
    // How the renderer factory answers, attempt by attempt.
    enum class RendererAnswer { Renderer, None, Throw };

    RunnerFixture();

    // Writes the bundle: the payload (options merged into a small composition
    // unless `composition` is given), Info.plist with `helpURL` when given.
    void writeBundle(const foundation::Dictionary& options, const std::string& helpURL = "",
                     const std::string& compositionRootEntries = "");
    void writeGarbagePayload(const std::string& bytes);
    // Creates the controller on the fake platform and runs awakeFromNib.
    RunnerController& start();
    // A new controller for a bundle of this payload, its first posted work
    // done; what the previous one left posted runs first.
    RunnerController& startAfresh(const foundation::Dictionary& options, const std::string& compositionRootEntries);

    TempDir dir;
    std::string bundlePath;
    platform::fake::FakeApplication app;
    std::unique_ptr<foundation::Bundle> bundle;
    std::unique_ptr<foundation::UserDefaults> defaults;
    std::unique_ptr<composition::EngineCompositionFactory> factory;
    std::unique_ptr<RunnerController> controller;
    std::vector<RendererAnswer> rendererAnswers{RendererAnswer::Renderer};
    std::vector<const composition::ColorSpace*> colorSpacesSeen;
    std::vector<std::string> colorSpaceNames;
    RecordingRenderer* renderer = nullptr;  // the one made, if any
    std::vector<std::string> rendererErrors;  // what the renderers made from now on report
    // What a renderer publishes from its creation on (before the link can run).
    foundation::Dictionary initialOutputs;
    // The user information a renderer starts with, as a composition file's root patch gives it.
    foundation::Dictionary initialUserInfo;
    std::string logged;                     // stderr during start()
};

// Composition root entries of an empty composition that speaks the application protocol.
inline const std::string kProtocolComposition =
    "<key>protocols</key><array><string>net.tarvex.OvreliaApplication</string></array><key>rootPatch</key><dict/>";

// The main menu of the bundle's user-interface file, as the fake holds it.
void buildMainMenu(platform::fake::FakeMenu& menu);

}  // namespace ov::test
