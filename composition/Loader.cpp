/*
 * Builds a patch tree from the dictionary that describes a root macro. The Builder walks the
 * dictionary recursively. buildMacro creates each child through buildNode, which looks up the
 * class in the GFNodeManager registry, creates the patch, recurses into macros and sets constant
 * inputs. buildMacro then wires connections, publishes inputs and outputs, copies userInfo and
 * calls finalize. Children must all exist before connecting and publishing, because those steps
 * name them by identifier. Errors collect with a path such as "rootPatch/blur" and building
 * carries on past them, but buildPatchTree returns null if any were added.
 */
#include "composition/Loader.h"

#include <algorithm>
#include <cctype>

#include "composition/Registry.h"

namespace ov::composition {

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;

namespace {

// Holds references to the caller's folder list and error list, so it must not outlive them.
struct Builder {
    const std::vector<std::string>& folders;
    std::vector<std::string>& errors;

    // fail("rootPatch/blur", "no \"class\"") appends "rootPatch/blur: no "class"".
    void fail(const std::string& where, const std::string& what) { errors.push_back(where + ": " + what); }

    // Null both when the key is missing and when its value is not text.
    static const std::string* stringAt(const Dictionary& d, std::string_view key) {
        const Value* v = d.find(key);
        return v ? v->string() : nullptr;
    }

    // Only ASCII letters, digits, '_' and '-' are allowed. Because splitEndpoint splits at the
    // first '.', an id that contained a dot could not be named in a connection.
    static bool validIdentifier(const std::string& id) {
        return !id.empty() && std::all_of(id.begin(), id.end(), [](unsigned char c) {
            return std::isalnum(c) || c == '_' || c == '-';
        });
    }

    // "node.port" -> (node, port)
    static bool splitEndpoint(std::string_view text, std::string& node, std::string& port) {
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        // For " blur.inputImage ", the trimmed text splits into node "blur" and port "inputImage".
        // The port keeps any further dots, while "x", ".x" and "x." are all refused.
        auto dot = text.find('.');
        if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size()) return false;
        node = std::string(text.substr(0, dot));
        port = std::string(text.substr(dot + 1));
        return true;
    }

    std::unique_ptr<Patch> buildNode(const Value& nodeValue, const std::string& where) {
        const Dictionary* node = nodeValue.dictionary();
        if (!node) {
            fail(where, "a node must be a dictionary");
            return nullptr;
        }
        const std::string* id = stringAt(*node, "id");
        const std::string* cls = stringAt(*node, "class");
        if (!id || !validIdentifier(*id)) {
            fail(where, "a node needs an \"id\" of letters, digits, '_' and '-'");
            return nullptr;
        }
        // Every later error about this node or its children carries this path.
        std::string here = where + "/" + *id;
        if (!cls) {
            fail(here, "no \"class\"");
            return nullptr;
        }
        const PatchClass* patchClass = GFNodeManager::shared().patchClass(*cls);
        if (!patchClass) {
            fail(here, "unknown class \"" + *cls + "\"");
            return nullptr;
        }
        // Each node receives its own identifier, the shared resource folders and a copy of its
        // "settings" dictionary.
        PatchContext context;
        context.identifier = *id;
        context.resourceFolders = folders;
        if (const Value* s = node->find("settings")) {
            if (!s->dictionary()) {
                fail(here, "\"settings\" must be a dictionary");
                return nullptr;
            }
            context.settings = *s->dictionary();
        }
        std::string error;
        std::unique_ptr<Patch> patch;
        // A class that throws becomes an error on this node instead of ending the whole load.
        try {
            patch = patchClass->create(context, error);
        } catch (const std::exception& e) {
            error = std::string("its class failed: ") + e.what();
        } catch (...) {
            error = "its class failed";
        }
        if (!patch) {
            fail(here, error.empty() ? "cannot be created" : error);
            return nullptr;
        }
        // A macro's contents are built before its "inputs" are applied. The keys may therefore
        // name inputs that the macro's own description publishes.
        if (auto* macro = dynamic_cast<MacroPatch*>(patch.get())) {
            buildMacro(*macro, *node, here);
        } else if (node->contains("nodes")) {
            fail(here, "class \"" + *cls + "\" holds no patches; \"nodes\" is not allowed here");
        }
        if (const Value* inputs = node->find("inputs")) {
            if (!inputs->dictionary()) {
                fail(here, "\"inputs\" must be a dictionary of constant values");
            } else {
                // An unknown key is reported, and the remaining keys are still applied.
                for (const auto& [key, value] : *inputs->dictionary()) {
                    InputPort* port = patch->input(key);
                    if (!port) fail(here, "no input \"" + key + "\"");
                    else port->setValue(value);
                }
            }
        }
        return patch;
    }

    void buildMacro(MacroPatch& macro, const Dictionary& desc, const std::string& here) {
        if (const Value* nodes = desc.find("nodes")) {
            if (!nodes->array()) {
                fail(here, "\"nodes\" must be an array");
            } else {
                for (const auto& n : *nodes->array()) {
                    auto child = buildNode(n, here);
                    // A child that failed has already been reported and is simply left out.
                    if (!child) continue;
                    // When two children share an id, the first is kept and the later one is
                    // dropped.
                    if (macro.child(child->identifier())) {
                        fail(here, "two nodes are called \"" + child->identifier() + "\"");
                        continue;
                    }
                    macro.addChild(std::move(child));
                }
            }
        }
        // Connections run before publishing, so publishInput can see inputs that are already
        // connected and refuse them.
        if (const Value* connections = desc.find("connections")) {
            if (!connections->array()) fail(here, "\"connections\" must be an array");
            else for (const auto& c : *connections->array()) connect(macro, c, here);
        }
        if (const Value* published = desc.find("publishedInputs")) {
            if (!published->array()) fail(here, "\"publishedInputs\" must be an array");
            else for (const auto& p : *published->array()) publishInput(macro, p, here);
        }
        if (const Value* published = desc.find("publishedOutputs")) {
            if (!published->array()) fail(here, "\"publishedOutputs\" must be an array");
            else for (const auto& p : *published->array()) publishOutput(macro, p, here);
        }
        if (const Value* info = desc.find("userInfo")) {
            if (info->dictionary()) macro.userInfo() = *info->dictionary();
            else fail(here, "\"userInfo\" must be a dictionary");
        }
        // finalize runs even after earlier errors in this macro, so its own error is reported too.
        std::string error;
        if (!macro.finalize(error)) fail(here, error);
    }

    // The node an endpoint "node.port" names, with the port's key in `port`.
    Patch* endpointNode(MacroPatch& macro, const std::string& endpoint, std::string& port, const std::string& here) {
        std::string node;
        if (!splitEndpoint(endpoint, node, port)) {
            fail(here, "\"" + endpoint + "\" is not of the form node.port");
            return nullptr;
        }
        // Only direct children of this macro are searched, so an endpoint cannot reach into a
        // nested macro.
        Patch* p = macro.child(node);
        if (!p) fail(here, "no node \"" + node + "\" (in \"" + endpoint + "\")");
        return p;
    }

    InputPort* findInput(MacroPatch& macro, const std::string& endpoint, const std::string& here) {
        std::string port;
        Patch* p = endpointNode(macro, endpoint, port, here);
        InputPort* in = p ? p->input(port) : nullptr;
        // The check on `p` keeps a missing node from also being reported as a missing port.
        if (p && !in) fail(here, "node \"" + p->identifier() + "\" has no input \"" + port + "\"");
        return in;
    }

    OutputPort* findOutput(MacroPatch& macro, const std::string& endpoint, const std::string& here) {
        std::string port;
        Patch* p = endpointNode(macro, endpoint, port, here);
        OutputPort* out = p ? p->output(port) : nullptr;
        if (p && !out) fail(here, "node \"" + p->identifier() + "\" has no output \"" + port + "\"");
        return out;
    }

    // The string form splits at the first "->", and splitEndpoint trims the spaces around each
    // side. So "blur.outputImage -> mix.inputImage" connects blur's outputImage to mix's
    // inputImage.
    void connect(MacroPatch& macro, const Value& c, const std::string& here) {
        std::string from, to;
        if (const std::string* s = c.string()) {
            auto arrow = s->find("->");
            if (arrow == std::string::npos) {
                fail(here, "connection \"" + *s + "\" needs the form \"node.output -> node.input\"");
                return;
            }
            from = s->substr(0, arrow);
            to = s->substr(arrow + 2);
        } else if (const Dictionary* d = c.dictionary(); d && stringAt(*d, "from") && stringAt(*d, "to")) {
            from = *stringAt(*d, "from");
            to = *stringAt(*d, "to");
        } else {
            fail(here, "a connection is a string \"node.output -> node.input\" or {from, to}");
            return;
        }
        OutputPort* out = findOutput(macro, from, here);
        InputPort* in = findInput(macro, to, here);
        if (!out || !in) return;
        // Each input takes a single source; a second connection to it is reported and the first
        // one stays.
        if (in->source()) {
            fail(here, "input \"" + to + "\" is connected twice");
            return;
        }
        in->connect(out);
    }

    // Name, range, default and menu items of a published port override what
    // the target port declares.
    void applyAttributes(PortDeclaration& d, const Dictionary& entry) {
        // min and max are taken only when they are numbers. A menuItems array replaces the whole
        // list, and any non-text items in it are dropped.
        if (const std::string* name = stringAt(entry, "name")) d.name = *name;
        if (const Value* v = entry.find("min"); v && v->number()) d.minimum = *v->number();
        if (const Value* v = entry.find("max"); v && v->number()) d.maximum = *v->number();
        if (const Value* v = entry.find("default")) d.defaultValue = *v;
        if (const Value* v = entry.find("menuItems"); v && v->array()) {
            d.menuItems.clear();
            for (const auto& item : *v->array()) {
                if (item.string()) d.menuItems.push_back(*item.string());
            }
        }
    }

    // Inputs and outputs share one set of keys on the macro.
    bool keyIsFree(const Patch& macro, const std::string& key) const {
        return !macro.input(key) && !macro.output(key);
    }

    // "port" and "ports" combine, with "port" first, so one published input can feed several
    // inputs or none. A "ports" value that is not an array is ignored. One bad endpoint cancels
    // the whole publication.
    void publishInput(MacroPatch& macro, const Value& p, const std::string& here) {
        const Dictionary* entry = p.dictionary();
        const std::string* key = entry ? stringAt(*entry, "key") : nullptr;
        if (!key || key->empty()) {
            fail(here, "a published input needs a \"key\"");
            return;
        }
        if (!keyIsFree(macro, *key)) {
            fail(here, "published port \"" + *key + "\" exists already");
            return;
        }
        std::vector<std::string> endpoints;
        if (const Value* port = entry->find("port"); port && !port->string()) {
            fail(here, "published input \"" + *key + "\": \"port\" must be text naming node.input");
            return;
        }
        if (const std::string* port = stringAt(*entry, "port")) endpoints.push_back(*port);
        if (const Value* ports = entry->find("ports"); ports && ports->array()) {
            for (const auto& e : *ports->array()) {
                if (!e.string()) {
                    fail(here, "published input \"" + *key + "\": each of \"ports\" must be text naming node.input");
                    return;
                }
                endpoints.push_back(*e.string());
            }
        }
        std::vector<InputPort*> targets;
        for (const auto& e : endpoints) {
            InputPort* in = findInput(macro, e, here);
            if (!in) return;
            if (in->source()) {
                fail(here, "input \"" + e + "\" is connected and cannot be published as well");
                return;
            }
            targets.push_back(in);
        }
        PortDeclaration d;
        if (!targets.empty()) {
            // The declaration comes from the first target, and its default is that input's current
            // value. That value includes any constant set by the child's "inputs", since buildNode
            // applies those before the child is returned.
            d = targets.front()->declaration();
            d.defaultValue = targets.front()->value();  // the node's constant, if it set one
        }
        d.key = *key;
        if (const std::string* type = stringAt(*entry, "type")) {
            auto t = portTypeNamed(*type);
            if (!t) {
                fail(here, "published input \"" + *key + "\" has unknown type \"" + *type + "\"");
                return;
            }
            d.type = *t;
        } else if (targets.empty()) {
            // With no targets and no given type, the published input is Virtual.
            d.type = PortType::Virtual;
        }
        applyAttributes(d, *entry);
        macro.publishInput(std::move(d), targets);
    }

    void publishOutput(MacroPatch& macro, const Value& p, const std::string& here) {
        const Dictionary* entry = p.dictionary();
        const std::string* key = entry ? stringAt(*entry, "key") : nullptr;
        const std::string* port = entry ? stringAt(*entry, "port") : nullptr;
        if (!key || key->empty() || !port) {
            fail(here, "a published output needs a \"key\" and a \"port\"");
            return;
        }
        if (!keyIsFree(macro, *key)) {
            fail(here, "published port \"" + *key + "\" exists already");
            return;
        }
        OutputPort* source = findOutput(macro, *port, here);
        if (!source) return;
        PortDeclaration d = source->declaration();
        d.key = *key;
        if (const std::string* type = stringAt(*entry, "type")) {
            // An unknown type is reported, but the output is still published with the source's
            // declared type.
            if (auto t = portTypeNamed(*type)) d.type = *t;
            else fail(here, "published output \"" + *key + "\" has unknown type \"" + *type + "\"");
        }
        applyAttributes(d, *entry);
        macro.publishOutput(std::move(d), *source);
    }
};

}  // namespace

// `errors` may already hold entries, so only the ones added by this build decide the result. The
// root is named "rootPatch", matching the path prefix used in messages, and it is marked as root
// only when the build succeeds.
std::unique_ptr<MacroPatch> buildPatchTree(const Dictionary& rootPatch, const std::vector<std::string>& resourceFolders,
                                           std::vector<std::string>& errors) {
    auto root = std::make_unique<MacroPatch>("Macro", "rootPatch");
    std::size_t before = errors.size();
    Builder builder{resourceFolders, errors};
    builder.buildMacro(*root, rootPatch, "rootPatch");
    if (errors.size() != before) return nullptr;
    root->markAsRoot();
    return root;
}

}  // namespace ov::composition
