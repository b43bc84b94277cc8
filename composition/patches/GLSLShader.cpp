/*
 * Makes a patch that draws a fragment shader over the whole destination, taking the shader source
 * from its settings and turning each recognised uniform into an input port. The factory strips
 * comments from both stages, scans them for uniform declarations and keeps each name once when its
 * type is in kUniformTypes. When no vertex shader is given, it writes a pass-through one for the
 * fragment shader's GLSL version. setup compiles the program and looks up uniform locations,
 * execute sets every uniform and draws with blending, and teardown deletes the program.
 */
#include <epoxy/gl.h>

#include <algorithm>
#include <cctype>

#include "composition/GL.h"
#include "composition/ImageBuffer.h"
#include "composition/Patch.h"
#include "composition/Registry.h"
#include "composition/patches/BuiltIns.h"

namespace ov::composition {

namespace {

// GLSL uniform types a shader patch turns into inputs, one row each.
struct UniformType {
    std::string_view glsl;
    PortType port;
};
// Every type listed here gets an input, and a uniform of any other type is dropped by the factory
// and never set. vec2 and vec3 are read from the numbers of a structure, vec4 from a color and
// sampler2D from an image.
constexpr UniformType kUniformTypes[] = {
    {"float", PortType::Number},     {"int", PortType::Number},   {"bool", PortType::Boolean},
    {"vec2", PortType::Structure},   {"vec3", PortType::Structure}, {"vec4", PortType::Color},
    {"sampler2D", PortType::Image},
};

// Uniforms the patch feeds itself.
constexpr std::string_view kTimeUniform = "time";
constexpr std::string_view kRenderSizeUniform = "renderSize";

struct Uniform {
    std::string name, glsl;
    // Stays -1 until setup, and after setup too when the program has no active uniform of this
    // name; execute skips those.
    int location = -1;
    // Null for time and renderSize, which are fed from the render state and get no input.
    InputPort* port = nullptr;
};

// Scanned by hand: a regular expression recurses once per character of a
// match, and one long comment line would overflow the stack.
std::string withoutComments(const std::string& source) {
    std::string out;
    out.reserve(source.size());
    // Each comment becomes a single space so the tokens on either side stay apart. A line comment
    // stops before its newline, which is kept. A block comment with no end swallows the rest of
    // the source.
    for (std::size_t i = 0; i < source.size();) {
        if (source.compare(i, 2, "//") == 0) {
            i = source.find('\n', i);
            if (i == std::string::npos) i = source.size();
            out += ' ';
        } else if (source.compare(i, 2, "/*") == 0) {
            std::size_t end = source.find("*/", i + 2);
            i = end == std::string::npos ? source.size() : end + 2;
            out += ' ';
        } else {
            out += source[i++];
        }
    }
    return out;
}

bool isWordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Returns the first non-space index at or after i, or the text's size when only whitespace
// remains.
std::size_t skipSpace(const std::string& text, std::size_t i) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    return i;
}

// Advances i past a run of letters, digits and underscores and returns that run; the result is
// empty when i is not on one.
std::string wordAt(const std::string& text, std::size_t& i) {
    std::size_t start = i;
    while (i < text.size() && isWordCharacter(text[i])) ++i;
    return text.substr(start, i - start);
}

// "#version N" as the first thing in the source, else 110.
int glslVersion(const std::string& source) {
    std::size_t i = skipSpace(source, 0);
    if (i >= source.size() || source[i] != '#') return 110;
    i = skipSpace(source, i + 1);
    if (wordAt(source, i) != "version") return 110;
    // Example: "#version 330 core" reads the word version, skips the space and returns 330.
    // Without whitespace after the word, digits equals i and the result is 110.
    std::size_t digits = skipSpace(source, i);
    if (digits == i) return 110;
    std::size_t end = digits;
    while (end < source.size() && std::isdigit(static_cast<unsigned char>(source[end]))) ++end;
    // More than four digits falls back to 110, which keeps stoi clear of numbers too large for an
    // int.
    if (end == digits || end - digits > 4) return 110;
    return std::stoi(source.substr(digits, end - digits));
}

// Each "uniform [precision] TYPE names;" of comment-free source, as the type
// and the text of the names.
std::vector<std::pair<std::string, std::string>> uniformDeclarations(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> found;
    // Only whole words count: a letter, digit or underscore just before or just after the match
    // rejects it, as with a longer identifier that contains uniform.
    for (std::size_t at = text.find("uniform"); at != std::string::npos; at = text.find("uniform", at + 1)) {
        if (at > 0 && isWordCharacter(text[at - 1])) continue;
        std::size_t i = at + 7;
        if (i < text.size() && isWordCharacter(text[i])) continue;
        i = skipSpace(text, i);
        std::string type = wordAt(text, i);
        // One precision qualifier may sit between uniform and the type.
        if (type == "lowp" || type == "mediump" || type == "highp") {
            i = skipSpace(text, i);
            type = wordAt(text, i);
        }
        // The type must be followed by whitespace; a block such as "uniform Block{" is skipped.
        if (type.empty() || i >= text.size() || !std::isspace(static_cast<unsigned char>(text[i]))) continue;
        std::size_t end = text.find(';', i);
        // With no semicolon left, no later declaration can be complete, so the scan ends.
        if (end == std::string::npos) break;
        // Example: "uniform highp vec2 a, b;" gives the pair vec2 and " a, b", with the names
        // still holding their spaces.
        found.emplace_back(type, text.substr(i, end - i));
    }
    return found;
}

std::string defaultVertexShader(int version) {
    std::string v = "#version " + std::to_string(version) + "\n";
    // Maps the quad's position from -1..1 to texCoord 0..1, so -1 becomes 0 and 1 becomes 1.
    // Version 130 and later use in/out, and older versions use attribute/varying.
    if (version >= 130) return v + "in vec2 position;\nout vec2 texCoord;\nvoid main() { texCoord = position * 0.5 + 0.5; gl_Position = vec4(position, 0.0, 1.0); }\n";
    return v + "attribute vec2 position;\nvarying vec2 texCoord;\nvoid main() { texCoord = position * 0.5 + 0.5; gl_Position = vec4(position, 0.0, 1.0); }\n";
}

// Fills the destination with the fragment shader; its uniforms are inputs.
class GLSLShaderPatch : public Patch {
public:
    GLSLShaderPatch(std::string id, std::string vertex, std::string fragment, std::vector<Uniform> uniforms)
        : Patch("GLSLShader", std::move(id), ExecutionMode::Consumer), vertex_(std::move(vertex)),
          fragment_(std::move(fragment)), uniforms_(std::move(uniforms)) {
        // Added first with the key enable, which is why the factory never keeps a uniform of that
        // name.
        addInput({.key = "enable", .type = PortType::Boolean, .name = "Enable", .defaultValue = true});
        for (auto& u : uniforms_) {
            if (u.name == kTimeUniform || u.name == kRenderSizeUniform) continue;
            for (const auto& t : kUniformTypes) {
                // At most one row matches, since each GLSL name appears once in the table.
                if (t.glsl == u.glsl) u.port = &addInput({.key = u.name, .type = t.port});
            }
        }
    }

    bool setup(RenderState&) override {
        std::string error;
        program_ = compileProgram(vertex_, fragment_, error);
        if (!program_) {
            reportError(error);
            return false;
        }
        // Locations belong to the program just linked, so they are looked up again after every
        // successful compile.
        for (auto& u : uniforms_) u.location = glGetUniformLocation(program_, u.name.c_str());
        return true;
    }

    void teardown(RenderState&) override {
        if (program_) glDeleteProgram(program_);
        program_ = 0;
    }

protected:
    bool execute(RenderState& s) override {
        // When disabled, without resources, or not compiled, nothing is drawn. The result is still
        // true whenever a program exists, so only a failed compile reports failure.
        if (!program_ || !input("enable")->boolean() || !s.resources) return program_ != 0;
        glUseProgram(program_);
        // Texture units are handed out from 0 on each frame, in uniform order, one per sampler2D.
        int unit = 0;
        for (const auto& u : uniforms_) {
            if (u.location < 0) continue;
            if (u.name == kTimeUniform) {
                glUniform1f(u.location, static_cast<float>(s.time));
            } else if (u.name == kRenderSizeUniform) {
                glUniform2f(u.location, static_cast<float>(s.width), static_cast<float>(s.height));
            } else if (u.port) {
                setUniform(u, s, unit);
            }
        }
        s.resources->bindFullScreenQuad();
        glEnable(GL_BLEND);
        // The source colour is added whole and the destination is scaled by one minus source
        // alpha, which is blending for premultiplied alpha.
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glDrawArrays(GL_TRIANGLE_STRIP, 4, 4);
        // Unit 0 is made active again, since binding samplers may have switched the active unit.
        glActiveTexture(GL_TEXTURE0);
        return true;
    }

private:
    void setUniform(const Uniform& u, RenderState& s, int& unit) {
        const InputPort& in = *u.port;
        // Reads element i of an array value as a float. A missing array, an index past its end or
        // a non-number element gives 0, so [0.2, 0.5] set on a vec3 becomes (0.2, 0.5, 0).
        auto component = [&](std::size_t i) -> float {
            const auto* a = in.value().array();
            return a && i < a->size() ? static_cast<float>((*a)[i].number().value_or(0.0)) : 0.0f;
        };
        if (u.glsl == "float") glUniform1f(u.location, static_cast<float>(in.number()));
        else if (u.glsl == "int") glUniform1i(u.location, static_cast<int>(in.number()));
        else if (u.glsl == "bool") glUniform1i(u.location, in.boolean() ? 1 : 0);
        else if (u.glsl == "vec2") glUniform2f(u.location, component(0), component(1));
        else if (u.glsl == "vec3") glUniform3f(u.location, component(0), component(1), component(2));
        else if (u.glsl == "vec4") {
            auto c = in.color();
            glUniform4f(u.location, static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                        static_cast<float>(c.alpha));
        } else if (u.glsl == "sampler2D") {
            auto image = std::dynamic_pointer_cast<const ImageBuffer>(in.image());
            glActiveTexture(GL_TEXTURE0 + unit);
            // With no image on the port, texture 0 is bound, but the unit is still used and
            // counted.
            glBindTexture(GL_TEXTURE_2D, image ? s.resources->textureFor(*image) : 0);
            glUniform1i(u.location, unit++);
        }
    }

    std::string vertex_, fragment_;
    std::vector<Uniform> uniforms_;
    unsigned program_ = 0;
};

std::unique_ptr<Patch> makeShaderPatch(const PatchContext& c, std::string& error) {
    const foundation::Value* f = c.settings.find("fragmentShader");
    // An empty fragment source is treated the same as a missing one.
    if (!f || !f->string() || f->string()->empty()) {
        error = "needs \"fragmentShader\" source in its settings";
        return nullptr;
    }
    std::string fragment = *f->string();
    const foundation::Value* v = c.settings.find("vertexShader");
    // A missing or empty vertex shader is replaced by the built-in one, with the version taken
    // from the fragment source.
    std::string vertex = v && v->string() && !v->string()->empty() ? *v->string() : defaultVertexShader(glslVersion(fragment));

    // Uniform declarations of both stages, each name once.
    std::vector<Uniform> uniforms;
    // The vertex stage is scanned first, so a name declared in both stages keeps its vertex-stage
    // type.
    for (const std::string* source : {&vertex, &fragment}) {
        for (auto& declaration : uniformDeclarations(withoutComments(*source))) {
            const std::string& type = declaration.first;
            const std::string& names = declaration.second;
            std::size_t start = 0;
            // Using <= lets the text after the last comma be read. Example: " a, b" yields a, then
            // b, and a trailing comma yields an empty name that is skipped.
            while (start <= names.size()) {
                auto comma = names.find(',', start);
                if (comma == std::string::npos) comma = names.size();
                std::string name = names.substr(start, comma - start);
                name.erase(0, name.find_first_not_of(" \t\n"));
                name.erase(name.find_last_not_of(" \t\n") + 1);
                start = comma + 1;
                if (name.empty() || name.find('[') != std::string::npos) continue;  // arrays stay unset
                bool known = std::any_of(std::begin(kUniformTypes), std::end(kUniformTypes),
                                         [&](const UniformType& t) { return t.glsl == type; });
                bool seen = std::any_of(uniforms.begin(), uniforms.end(), [&](const Uniform& u) { return u.name == name; });
                // A name whose type is not in the table, a repeated name and the name enable are
                // left out.
                if (known && !seen && name != "enable") uniforms.push_back({name, type});
            }
        }
    }
    return std::make_unique<GLSLShaderPatch>(c.identifier, std::move(vertex), std::move(fragment), std::move(uniforms));
}

}  // namespace

void registerGLSLShaderPatch(PatchRegistrar& registrar) {
    registrar.registerPatchClass("GLSLShader", "fills the destination with a fragment shader; uniforms become inputs",
                                 makeShaderPatch);
}

}  // namespace ov::composition
