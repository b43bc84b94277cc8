/*
 * Tracks key presses from the event in the render arguments. There is one boolean output per key
 * listed in the node's "keys" setting, plus the latest typed characters, its key code and whether
 * any key is held. The factory checks the list with watchedKeys before building the patch. Each
 * execute reads a key-down or key-up event, adds or removes its case-folded character in held_,
 * and recomputes every key output from that set; frames without such an event leave the outputs as
 * they were.
 */
#include <algorithm>
#include <set>

#include "composition/Patch.h"
#include "composition/Registry.h"
#include "composition/patches/BuiltIns.h"

namespace ov::composition {

namespace {

namespace EventType = foundation::EventType;
namespace KeyCharacter = foundation::KeyCharacter;
using foundation::Value;

struct NamedKey {
    std::string_view name;
    std::string_view character;
};

// Names are matched after case folding, and the constants they map to are compared with the
// event's folded characters.
constexpr NamedKey kNamedKeys[] = {
    {"space", KeyCharacter::Space},    {"return", KeyCharacter::Return},  {"tab", KeyCharacter::Tab},
    {"escape", KeyCharacter::Escape},  {"delete", KeyCharacter::Delete},  {"up", KeyCharacter::UpArrow},
    {"down", KeyCharacter::DownArrow}, {"left", KeyCharacter::LeftArrow}, {"right", KeyCharacter::RightArrow},
};

const PortDeclaration kOutputs[] = {
    {.key = "characters", .type = PortType::String, .name = "Characters"},
    {.key = "keyCode", .type = PortType::Index, .name = "Key Code"},
    {.key = "anyKey", .type = PortType::Boolean, .name = "Any Key"},
};

// Case folding covers ASCII only; other characters match exactly.
std::string folded(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return out;
}

std::size_t codePoints(std::string_view utf8) {
    // Counts the bytes that are not UTF-8 continuation bytes, so "é" (two bytes) counts as one and
    // a single character of any script is accepted as a key name.
    return std::count_if(utf8.begin(), utf8.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; });
}

struct WatchedKey {
    std::string output;     // the name as the node lists it
    std::string character;  // folded
};

// The node's optional "keys"; an error for anything that names no key.
std::optional<std::vector<WatchedKey>> watchedKeys(const PatchContext& context, std::string& error) {
    std::vector<WatchedKey> keys;
    const Value* setting = context.settings.find("keys");
    // No setting gives an empty list, not an error.
    if (!setting) return keys;
    if (!setting->array()) {
        error = "setting \"keys\" is not an array";
        return std::nullopt;
    }
    for (const Value& v : *setting->array()) {
        const std::string* name = v.string();
        if (!name || name->empty()) {
            error = "a key name is not a non-empty string: " + foundation::describe(v);
            return std::nullopt;
        }
        auto named = std::find_if(std::begin(kNamedKeys), std::end(kNamedKeys),
                                  [&](const NamedKey& k) { return k.name == folded(*name); });
        std::string character;
        if (named != std::end(kNamedKeys)) {
            character = named->character;
        } else if (codePoints(*name) == 1) {
            character = folded(*name);
        } else {
            error = "unknown key name \"" + *name + "\"";
            return std::nullopt;
        }
        // Duplicates are judged by the name as written, so "a" and "A" become two outputs watching
        // the same character.
        if (std::any_of(keys.begin(), keys.end(), [&](const WatchedKey& k) { return k.output == *name; })) {
            error = "key \"" + *name + "\" is listed twice";
            return std::nullopt;
        }
        keys.push_back({*name, std::move(character)});
    }
    return keys;
}

// Runs every frame: the arguments change without any input changing.
class KeyboardPatch : public Patch {
public:
    KeyboardPatch(std::string identifier, std::vector<WatchedKey> keys)
        : Patch("Keyboard", std::move(identifier), ExecutionMode::Processor, true), keys_(std::move(keys)) {
        // Outputs for the listed keys are added before the fixed ones, under the names as written.
        for (const auto& key : keys_) addOutput({.key = key.output, .type = PortType::Boolean});
        addOutputs(kOutputs);
    }

protected:
    bool execute(RenderState& state) override {
        const Value* v = state.arguments ? state.arguments->find(QCRuntimeEventKey) : nullptr;
        foundation::EventRef event = v ? v->event() : nullptr;
        // A missing argument dictionary, a missing event or a non-key event returns early and
        // keeps every output as last set.
        if (!event || (event->type != EventType::KeyDown && event->type != EventType::KeyUp)) return true;

        std::string character = folded(event->charactersIgnoringModifiers);
        // A key without characters could not be matched with its release.
        if (!character.empty()) {
            if (event->type == EventType::KeyDown) {
                // Repeated key-down events for a held key leave the set unchanged, and a single
                // key up removes the character.
                held_.insert(character);
            } else {
                held_.erase(character);
            }
        }
        // characters and keyCode change only on key down, so they keep the last press after its
        // release.
        if (event->type == EventType::KeyDown) {
            output("characters")->setValue(event->characters);
            output("keyCode")->setValue(event->keyCode);
        }
        // Every listed output is recomputed from the whole set, so two names that share a
        // character always agree.
        for (const auto& key : keys_) output(key.output)->setValue(held_.contains(key.character));
        output("anyKey")->setValue(!held_.empty());
        return true;
    }

private:
    std::vector<WatchedKey> keys_;
    std::set<std::string> held_;  // folded characters of the keys down now
};

}  // namespace

void registerKeyboardPatch(PatchRegistrar& registrar) {
    registrar.registerPatchClass("Keyboard", "which keys are held, and the latest key pressed",
                                 [](const PatchContext& c, std::string& error) -> std::unique_ptr<Patch> {
                                     auto keys = watchedKeys(c, error);
                                     if (!keys) return nullptr;
                                     return std::make_unique<KeyboardPatch>(c.identifier, std::move(*keys));
                                 });
}

}  // namespace ov::composition
