/*
 * Registers four structure patches. MakeStructure builds a dictionary from inputs whose keys are
 * given in the node's "keys" setting. StructureKeyMember looks a member up by key in a dictionary.
 * StructureIndexMember takes a member by position from an array or a dictionary. StructureCount
 * counts the members of either. The three fixed patches are created through plainFactory, while
 * MakeStructure first validates its keys and fails creation with an error when they are bad.
 */
#include <algorithm>

#include "composition/Patch.h"
#include "composition/Registry.h"
#include "composition/patches/BuiltIns.h"

namespace ov::composition {

namespace {

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;

// ---------------------------------------------------------------- MakeStructure

const PortDeclaration kMakeOutputs[] = {
    {.key = "structure", .type = PortType::Structure, .name = "Structure"},
};

class MakeStructurePatch : public Patch {
public:
    MakeStructurePatch(std::string identifier, const std::vector<std::string>& keys)
        : Patch("MakeStructure", std::move(identifier), ExecutionMode::Processor) {
        // Each key becomes a Virtual input whose port key is the structure key that execute uses.
        for (const auto& key : keys) addInput({.key = key, .type = PortType::Virtual});
        addOutputs(kMakeOutputs);
    }

    // The node's "keys": non-empty, distinct strings.
    static std::optional<std::vector<std::string>> keysOf(const PatchContext& context, std::string& error) {
        // For example, ["a", "b", "a"] fails with `key "a" is listed twice`, and a missing or
        // empty list fails before any key is checked.
        const Value* setting = context.settings.find("keys");
        const Array* array = setting ? setting->array() : nullptr;
        if (!array || array->empty()) {
            error = "the node names no keys (setting \"keys\")";
            return std::nullopt;
        }
        std::vector<std::string> keys;
        for (const Value& v : *array) {
            if (!v.string() || v.string()->empty()) {
                error = "a key is not a non-empty string: " + foundation::describe(v);
                return std::nullopt;
            }
            // A linear search over the keys accepted so far catches every repeat.
            if (std::find(keys.begin(), keys.end(), *v.string()) != keys.end()) {
                error = "key \"" + *v.string() + "\" is listed twice";
                return std::nullopt;
            }
            keys.push_back(*v.string());
        }
        return keys;
    }

protected:
    bool execute(RenderState&) override {
        Dictionary structure;
        structure.reserve(inputs().size());
        // The dictionary is keyed by input port key and filled in input order.
        for (const auto& in : inputs()) structure.set(in->key(), in->value());
        output("structure")->setValue(structure);
        return true;
    }
};

// ---------------------------------------------------------------- members

const PortDeclaration kKeyMemberInputs[] = {
    {.key = "structure", .type = PortType::Structure, .name = "Structure"},
    {.key = "key", .type = PortType::String, .name = "Key"},
};

const PortDeclaration kIndexMemberInputs[] = {
    {.key = "structure", .type = PortType::Structure, .name = "Structure"},
    {.key = "index", .type = PortType::Index, .name = "Index"},
};

const PortDeclaration kMemberOutputs[] = {
    {.key = "member", .type = PortType::Virtual, .name = "Member"},
};

class StructureKeyMemberPatch : public Patch {
public:
    explicit StructureKeyMemberPatch(std::string identifier)
        : Patch("StructureKeyMember", std::move(identifier), ExecutionMode::Processor) {
        addInputs(kKeyMemberInputs);
        addOutputs(kMemberOutputs);
    }

protected:
    bool execute(RenderState&) override {
        const Dictionary* d = input("structure")->value().dictionary();
        // A structure that is not a dictionary, or a key it lacks, yields an empty Value.
        const Value* member = d ? d->find(input("key")->string()) : nullptr;
        output("member")->setValue(member ? *member : Value());
        return true;
    }
};

class StructureIndexMemberPatch : public Patch {
public:
    explicit StructureIndexMemberPatch(std::string identifier)
        : Patch("StructureIndexMember", std::move(identifier), ExecutionMode::Processor) {
        addInputs(kIndexMemberInputs);
        addOutputs(kMemberOutputs);
    }

protected:
    bool execute(RenderState&) override {
        const Value& structure = input("structure")->value();
        // Arrays are indexed directly, and dictionaries by position from begin(). For example,
        // index 1 of [10, 20] gives 20, and any index past the end gives an empty Value.
        auto index = static_cast<std::size_t>(input("index")->index());
        Value member;
        if (const Array* a = structure.array(); a && index < a->size()) {
            member = (*a)[index];
        } else if (const Dictionary* d = structure.dictionary(); d && index < d->size()) {
            // This relies on the dictionary's iterator supporting `+ index`, counting from
            // begin().
            member = (d->begin() + index)->second;
        }
        output("member")->setValue(member);
        return true;
    }
};

// ---------------------------------------------------------------- StructureCount

const PortDeclaration kCountInputs[] = {
    {.key = "structure", .type = PortType::Structure, .name = "Structure"},
};

const PortDeclaration kCountOutputs[] = {
    {.key = "count", .type = PortType::Index, .name = "Count"},
};

class StructureCountPatch : public Patch {
public:
    explicit StructureCountPatch(std::string identifier)
        : Patch("StructureCount", std::move(identifier), ExecutionMode::Processor) {
        addInputs(kCountInputs);
        addOutputs(kCountOutputs);
    }

protected:
    bool execute(RenderState&) override {
        const Value& structure = input("structure")->value();
        std::size_t count = 0;
        // A value that is neither an array nor a dictionary counts as 0.
        if (const Array* a = structure.array()) count = a->size();
        if (const Dictionary* d = structure.dictionary()) count = d->size();
        output("count")->setValue(count);
        return true;
    }
};

// Builds a factory for patches whose constructor takes only the identifier and which ignore the
// node's settings.
template <typename P>
PatchFactory plainFactory() {
    return [](const PatchContext& c, std::string&) -> std::unique_ptr<Patch> { return std::make_unique<P>(c.identifier); };
}

}  // namespace

// MakeStructure's factory returns null with the error from keysOf when its keys are invalid; the
// other three cannot fail.
void registerStructurePatches(PatchRegistrar& registrar) {
    registrar.registerPatchClass("MakeStructure", "gathers its inputs into a structure keyed by their names",
                                 [](const PatchContext& c, std::string& error) -> std::unique_ptr<Patch> {
                                     auto keys = MakeStructurePatch::keysOf(c, error);
                                     if (!keys) return nullptr;
                                     return std::make_unique<MakeStructurePatch>(c.identifier, *keys);
                                 });
    registrar.registerPatchClass("StructureKeyMember", "the member of a structure under a key",
                                 plainFactory<StructureKeyMemberPatch>());
    registrar.registerPatchClass("StructureIndexMember", "the member of a structure at a position",
                                 plainFactory<StructureIndexMemberPatch>());
    registrar.registerPatchClass("StructureCount", "the number of members of a structure",
                                 plainFactory<StructureCountPatch>());
}

}  // namespace ov::composition
