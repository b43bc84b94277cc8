// The parameter panel: a utility panel holding the parameter view, built at
// start-up, hidden and transparent until asked for; the close button fades it
// out and closes it a second later. The view edits on the main thread while
// the link renders: edits wait in a mailbox the frame path empties at the
// start of the next frame.

#include <mutex>

#include "composition/ImageBuffer.h"
#include "composition/Types.h"
#include "controller/ProtocolKeys.h"
#include "controller/RunnerController.h"
#include "foundation/Log.h"
#include "payload/Options.h"
#include "views/RunnerWindow.h"

using namespace ov;
using foundation::Dictionary;
using foundation::Rect;
using foundation::Value;
using payload::Option;

namespace {

// The content rectangle is centred a quarter of the way across the main screen and halfway up. On
// a 1440 by 900 screen at the origin, it starts at 360 - 150 = 210, 450 - 200 = 250.
constexpr double kPanelWidth = 300, kPanelHeight = 400;
constexpr double kPanelCloseDelay = 1.0;
// This is the Parameters option value for the standard panel; any other value gets the heads-up
// look, and refresh does nothing when the value is 0.
constexpr std::int64_t kStandardPanelLook = 1;

// True only for a non-empty string value whose first character is an underscore; a null or
// non-string value gives false.
bool startsWithUnderscore(const Value* v) {
    const std::string* s = v ? v->string() : nullptr;
    return s && !s->empty() && s->front() == '_';
}

}  // namespace

void RunnerController::createParameterPanel() {
    std::int64_t look = compositionDict_.integer(Option::Parameters);
    auto& app = env_.application;
    // The view works on the renderer's inputs: none without a renderer.
    if (!renderer_ || !composition_) return;
    fillParameterValues();
    qcparamView_ = app.createParameterView(*this, *this);
    // Returning before a window is made leaves parameterWindow_ null, so parameters() then does
    // nothing.
    if (!qcparamView_ || !qcparamView_->hasParameters()) return;
    Rect screen = mainScreenFrame();
    Rect content{{screen.origin.x + screen.size.width * 0.25 - kPanelWidth / 2,
                  screen.origin.y + screen.size.height * 0.5 - kPanelHeight / 2},
                 {kPanelWidth, kPanelHeight}};
    std::uint32_t mask = platform::kTitledWindowMask | platform::kClosableWindowMask;
    bool headsUp = look != kStandardPanelLook;
    if (headsUp) {
        qcparamView_->setDrawsBackground(false);
        mask |= platform::kHUDWindowMask;
    }
    parameterWindow_ = app.createWindow(content, mask, true);
    if (headsUp) qcparamView_->whitenStaticText();
    // Alpha 0 keeps the panel invisible until parameters() fades it in.
    parameterWindow_->setAlphaValue(0);
    parameterWindow_->setDelegate(this);
    qcparamView_->placeIn(*parameterWindow_);
}

void RunnerController::fillParameterValues() {
    // Starting from an empty dictionary drops values for inputs the composition no longer has.
    parameterValues_ = Dictionary();
    for (const auto& key : composition_->inputKeys()) parameterValues_.set(key, renderer_->valueForInputKey(key));
}

void RunnerController::refreshParameterPanel() {
    std::int64_t look = compositionDict_.integer(Option::Parameters);
    if (look == 0) return;
    // When there is no panel yet, refreshing builds one instead.
    if (!parameterWindow_) {
        createParameterPanel();
        return;
    }
    fillParameterValues();
    // The old view leaves the panel as the new one is made.
    qcparamView_.reset();
    qcparamView_ = env_.application.createParameterView(*this, *this);
    if (!qcparamView_) return;
    bool headsUp = look != kStandardPanelLook;
    if (headsUp) {
        qcparamView_->setDrawsBackground(false);
        qcparamView_->whitenStaticText();
    }
    qcparamView_->placeIn(*parameterWindow_);
}

void RunnerController::parameters() {
    if (!parameterWindow_) return;
    // A close still pending from the close button would order the panel out after it is shown
    // again, and cancelling it prevents that.
    if (panelCloseToken_) env_.application.cancelPerform(panelCloseToken_);
    panelCloseToken_ = 0;
    parameterWindow_->animateAlphaValue(1.0);
    parameterWindow_->makeKeyAndOrderFront();
    // The render thread reads _winDictInput under dictLock, so writes to it take the lock too.
    std::lock_guard lock(dictLock);
    _winDictInput.set(ProtocolKey::ParametersVisible, true);
}

// Any other window closes normally. The panel itself never closes here; instead it fades, is
// ordered out after kPanelCloseDelay, and hands key status back to the main window.
bool RunnerController::windowShouldClose(platform::Window& window) {
    if (!parameterWindow_ || &window != parameterWindow_.get()) return true;
    parameterWindow_->animateAlphaValue(0);
    // One close pending at a time, so that showing the panel again cancels it.
    if (panelCloseToken_) env_.application.cancelPerform(panelCloseToken_);
    panelCloseToken_ = env_.application.performAfterDelay(kPanelCloseDelay, [this] {
        // The token is cleared first, so a later show does not cancel a perform that already ran.
        panelCloseToken_ = 0;
        parameterWindow_->orderOut();
    });
    {
        std::lock_guard lock(dictLock);
        _winDictInput.set(ProtocolKey::ParametersVisible, false);
    }
    if (appWindow_) appWindow_->window().makeKeyAndOrderFront();
    return false;
}

// The display filter: the first matching rule wins.
bool RunnerController::parameterViewShouldDisplayParameter(const std::string& key, const Dictionary& attributes) {
    // Hidden parameters are keys or port names starting with an underscore, ports with no type,
    // and structure ports; every other typed port is shown.
    if (!key.empty() && key.front() == '_') return false;
    if (startsWithUnderscore(attributes.find(composition::QCPortAttributeNameKey))) return false;
    const Value* type = attributes.find(composition::QCPortAttributeTypeKey);
    if (!type) return false;
    return *type != Value(std::string(composition::QCPortTypeStructure));
}

void RunnerController::parameterViewDidChangeParameter(const std::string& key) {
    if (_saveInputParameters) setPreferenceFromInputParameterKey(key);
}

std::vector<std::string> RunnerController::parameterKeys() const {
    return composition_ ? composition_->inputKeys() : std::vector<std::string>{};
}

bool RunnerController::inputHasType(const std::string& key, std::string_view type) const {
    const Value* v = parameterAttributes(key).find(composition::QCPortAttributeTypeKey);
    return v && v->string() && *v->string() == type;
}

Dictionary RunnerController::parameterAttributes(const std::string& key) const {
    const Value* entry = composition_ ? composition_->attributes().find(key) : nullptr;
    // A copy is returned, and a missing composition, a missing entry or a non-dictionary entry
    // each give an empty dictionary.
    return entry && entry->dictionary() ? *entry->dictionary() : Dictionary();
}

Value RunnerController::parameterValue(const std::string& key) const {
    const Value* v = parameterValues_.find(key);
    return v ? *v : Value();
}

void RunnerController::setParameterValue(const std::string& key, const Value& value) {
    Value applied = value;
    // Image inputs take the file the view names, decoded here on the main thread.
    if (const foundation::Url* url = value.url()) {
        if (inputHasType(key, composition::QCPortTypeImage)) {
            std::string error;
            auto image = composition::ImageBuffer::fromFile(url->path(), &error);
            // On a decode failure the edit is dropped entirely, and neither the local value nor
            // the renderer changes.
            if (!image) {
                foundation::log("image for \"" + key + "\" not loaded: " + error);
                return;
            }
            applied = Value(foundation::ImageRef(std::move(image)));
        }
    }
    // The main thread's own copy changes at once, while the renderer sees the value at the start
    // of the next frame.
    parameterValues_.set(key, applied);
    userSetParameters_.insert(key);
    std::lock_guard lock(dictLock);
    // Several edits to one key before a frame collapse into one, the latest, and the pending flag
    // is already set for that key.
    for (auto& [pendingKey, pendingValue] : parameterEdits_) {
        if (pendingKey == key) {
            pendingValue = std::move(applied);
            return;
        }
    }
    parameterEdits_.emplace_back(key, std::move(applied));
    // The release store pairs with the acquire load at the start of frameCallback.
    parameterEditsPending_.store(true, std::memory_order_release);
}

void RunnerController::applyParameterEdits() {
    {
        std::lock_guard lock(dictLock);
        // Swapping under the lock and applying outside it keeps the main thread from waiting on
        // the renderer, and the relaxed store is ordered by the lock.
        std::swap(parameterEdits_, applyingEdits_);
        parameterEditsPending_.store(false, std::memory_order_relaxed);
    }
    if (renderer_) {
        for (const auto& [key, value] : applyingEdits_) renderer_->setValueForInputKey(value, key);
    }
    // It is emptied so the next swap gives the mailbox back an empty container.
    applyingEdits_.clear();
}
