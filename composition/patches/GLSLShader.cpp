#include <epoxy/gl.h>

#include <algorithm>
#include <regex>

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
    int location = -1;
    InputPort* port = nullptr;
};

std::string withoutComments(const std::string& source) {
    static const std::regex comments(R"(/\*[\s\S]*?\*/|//[^\n]*)");
    return std::regex_replace(source, comments, " ");
}

int glslVersion(const std::string& source) {
    static const std::regex version(R"(^\s*#\s*version\s+(\d+))");
    std::smatch m;
    return std::regex_search(source, m, version) ? std::stoi(m[1]) : 110;
}

std::string defaultVertexShader(int version) {
    std::string v = "#version " + std::to_string(version) + "\n";
    if (version >= 130) return v + "in vec2 position;\nout vec2 texCoord;\nvoid main() { texCoord = position * 0.5 + 0.5; gl_Position = vec4(position, 0.0, 1.0); }\n";
    return v + "attribute vec2 position;\nvarying vec2 texCoord;\nvoid main() { texCoord = position * 0.5 + 0.5; gl_Position = vec4(position, 0.0, 1.0); }\n";
}

// Fills the destination with the fragment shader; its uniforms are inputs.
class GLSLShaderPatch : public Patch {
public:
    GLSLShaderPatch(std::string id, std::string vertex, std::string fragment, std::vector<Uniform> uniforms)
        : Patch("GLSLShader", std::move(id), ExecutionMode::Consumer), vertex_(std::move(vertex)),
          fragment_(std::move(fragment)), uniforms_(std::move(uniforms)) {
        addInput({.key = "enable", .type = PortType::Boolean, .name = "Enable", .defaultValue = true});
        for (auto& u : uniforms_) {
            if (u.name == kTimeUniform || u.name == kRenderSizeUniform) continue;
            for (const auto& t : kUniformTypes) {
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
        for (auto& u : uniforms_) u.location = glGetUniformLocation(program_, u.name.c_str());
        return true;
    }

    void teardown(RenderState&) override {
        if (program_) glDeleteProgram(program_);
        program_ = 0;
    }

protected:
    bool execute(RenderState& s) override {
        if (!program_ || !input("enable")->boolean() || !s.resources) return program_ != 0;
        glUseProgram(program_);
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
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glDrawArrays(GL_TRIANGLE_STRIP, 4, 4);
        glActiveTexture(GL_TEXTURE0);
        return true;
    }

private:
    void setUniform(const Uniform& u, RenderState& s, int& unit) {
        const InputPort& in = *u.port;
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
    if (!f || !f->string() || f->string()->empty()) {
        error = "needs \"fragmentShader\" source in its settings";
        return nullptr;
    }
    std::string fragment = *f->string();
    const foundation::Value* v = c.settings.find("vertexShader");
    std::string vertex = v && v->string() && !v->string()->empty() ? *v->string() : defaultVertexShader(glslVersion(fragment));

    // Uniform declarations of both stages, each name once.
    static const std::regex declaration(R"(\buniform\s+(?:(?:lowp|mediump|highp)\s+)?(\w+)\s+([^;]+);)");
    std::vector<Uniform> uniforms;
    for (const std::string* source : {&vertex, &fragment}) {
        std::string text = withoutComments(*source);
        for (std::sregex_iterator it(text.begin(), text.end(), declaration), end; it != end; ++it) {
            std::string type = (*it)[1], names = (*it)[2];
            std::size_t start = 0;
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
