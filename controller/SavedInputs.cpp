// Inputs edited in the panel, kept in the user's preferences under their own
// keys and restored at the next launch. Images are stored as TIFF data,
// colours as four doubles (red, green, blue, alpha), everything else as it is.

#include "composition/ImageBuffer.h"
#include "composition/Types.h"
#include "controller/RunnerController.h"
#include "foundation/Log.h"

using namespace ov;
using foundation::Value;

void RunnerController::setPreferenceFromInputParameterKey(const std::string& key) {
    Value value = parameterValue(key);
    if (inputHasType(key, composition::QCPortTypeImage)) {
        auto image = std::dynamic_pointer_cast<const composition::ImageBuffer>(value.image());
        std::string error = "no image";
        auto tiff = image ? image->encode("tiff", &error) : std::nullopt;
        if (!tiff) {
            foundation::log("input \"" + key + "\" not saved: " + error);
            return;
        }
        value = foundation::Data(std::move(*tiff));
    } else if (inputHasType(key, composition::QCPortTypeColor)) {
        auto c = value.color();
        if (!c) return;
        value = foundation::Array{c->red, c->green, c->blue, c->alpha};
    }
    if (!storePreference(key, value)) return;
    refreshPreferencesSnapshot();
    schedulePreferencesWrite();
}

void RunnerController::setInputParameterFromPreferenceKey(const std::string& key) {
    // Nothing to set without a renderer; the composition keeps its own values.
    if (!renderer_) return;
    const Value* stored = _prefs.find(key);
    if (!stored) return;
    Value value = *stored;
    // What an older version, another program or a hand edit left there may not
    // have the form this input needs: skipped, said once.
    if (inputHasType(key, composition::QCPortTypeImage)) {
        const foundation::Data* data = stored->data();
        std::string error = "not image data";
        auto image = data ? composition::ImageBuffer::decode(data->data(), data->size(), &error) : nullptr;
        if (!image) {
            foundation::log("saved input \"" + key + "\" skipped: " + error);
            return;
        }
        value = Value(foundation::ImageRef(std::move(image)));
    } else if (inputHasType(key, composition::QCPortTypeColor)) {
        const foundation::Array* a = stored->array();
        auto component = [&](std::size_t i) { return a && i < a->size() ? (*a)[i].number() : std::nullopt; };
        if (!a || a->size() != 4 || !component(0) || !component(1) || !component(2) || !component(3)) {
            foundation::log("saved input \"" + key + "\" skipped: " + foundation::describe(*stored) +
                            " is not four colour components");
            return;
        }
        value = foundation::Color{*component(0), *component(1), *component(2), *component(3)};
    }
    renderer_->setValueForInputKey(value, key);
    if (parameterValues_.find(key)) parameterValues_.set(key, value);
    userSetParameters_.insert(key);
}
