/*
 * Builds the GLSL source for both shader stages of an ISF document and maps compiler messages back
 * onto the author's file. A Builder appends each line to the text and records, per line, the
 * author's line number (0 for generated lines) and a note naming what a generated line declares.
 * isfFragmentShader and isfVertexShader each emit a version line, the author's hoisted #extension
 * lines, compatibility defines, shared declarations and then the author's code. isfMapCompileLog
 * reads those per-line records, so it must be given the same IsfShaderSource that was compiled,
 * because the log's line numbers index into it.
 */
#include "composition/IsfSource.h"

#include <regex>
#include <sstream>

namespace ov::composition {

namespace {


// Each define maps an older GLSL or ISF name onto its 330 form, so the author's code keeps
// compiling unchanged.
constexpr const char* kLegacyNames[] = {
    "#define texture2D texture",
    "#define texture2DProj textureProj",
    "#define texture2DLod textureLod",
    "#define vv_FragNormCoord isf_FragNormCoord",
};

// The ISF built-in uniforms, declared in both stages before any input so the author's code can use
// them anywhere.
constexpr const char* kBuiltInUniforms[] = {
    "uniform int PASSINDEX;",  "uniform vec2 RENDERSIZE;", "uniform float TIME;",
    "uniform float TIMEDELTA;", "uniform int FRAMEINDEX;",  "uniform vec4 DATE;",
};

// Images are sampled through one function: `flip` for images stored top row
// first, `premultiplied` for the engine's images (the shader sees straight
// colour, as ISF shaders expect).
constexpr const char* kImageFunctions[] = {
    "vec4 isf_sample(sampler2D image, bool flip, bool premultiplied, vec2 coord) {",
    "    vec4 texel = texture(image, flip ? vec2(coord.x, 1.0 - coord.y) : coord);",
    "    if (premultiplied && texel.a > 0.0) texel.rgb /= texel.a;",
    "    return texel;",
    "}",
    "#define IMG_NORM_PIXEL(image, coord) isf_sample(image, _##image##_flip, isf_premultiplied_##image, coord)",
    "#define IMG_PIXEL(image, coord) isf_sample(image, _##image##_flip, isf_premultiplied_##image, (coord) / _##image##_imgSize)",
    "#define IMG_THIS_NORM_PIXEL(image) isf_sample(image, _##image##_flip, isf_premultiplied_##image, isf_FragNormCoord)",
    "#define IMG_THIS_PIXEL(image) isf_sample(image, _##image##_flip, isf_premultiplied_##image, isf_FragNormCoord)",
    "#define IMG_SIZE(image) _##image##_imgSize",
};

// Single-use: take() moves the result out, leaving the Builder empty.
class Builder {
public:
    void line(std::string text, std::string note = {}) {
        out_.text += text;
        out_.text += '\n';
        out_.authorLines.push_back(0);
        out_.notes.push_back(std::move(note));
    }

    // The author's code, line for line; #version goes (the prelude chose
    // one) and #extension lines were hoisted, each leaving a blank line.
    void author(const std::string& code) {
        // std::getline yields no line after a final newline, so a text that ends with one adds no
        // extra empty line.
        std::istringstream in(code);
        std::string text;
        int number = 0;
        while (std::getline(in, text)) {
            // The count includes removed directive lines, so the recorded numbers stay those of
            // the author's file.
            ++number;
            if (isDirective(text, "version") || isDirective(text, "extension")) text.clear();
            out_.text += text;
            out_.text += '\n';
            out_.authorLines.push_back(number);
            out_.notes.emplace_back();
        }
    }

    // Spaces and tabs may appear before and after '#', so "  #  version 330" matches "version".
    // Only the start of the word is compared, so any directive beginning with `name` also matches.
    static bool isDirective(const std::string& text, std::string_view name) {
        std::size_t i = text.find_first_not_of(" \t");
        if (i == std::string::npos || text[i] != '#') return false;
        i = text.find_first_not_of(" \t", i + 1);
        return i != std::string::npos && text.compare(i, name.size(), name) == 0;
    }

    // Copies each #extension line ahead of the generated code, because GLSL requires extension
    // directives before other code; author() then blanks the originals.
    void extensionsOf(const std::string& code) {
        std::istringstream in(code);
        std::string text;
        while (std::getline(in, text)) {
            if (isDirective(text, "extension")) line(text, "the shader's #extension line");
        }
    }

    IsfShaderSource take() { return std::move(out_); }

private:
    IsfShaderSource out_;
};

// Emits, in order, the built-in uniforms, one uniform per input, the extra uniforms for each
// image, imported images, pass targets and the IMG_* functions. The functions come last because
// their macros expand to the _name_flip, _name_imgSize and isf_premultiplied_name names declared
// above them.
void declarations(Builder& b, const IsfDocument& d) {
    for (const char* u : kBuiltInUniforms) b.line(u);
    for (const auto& in : d.inputs())
        b.line("uniform " + std::string(in.glslType()) + " " + in.name + ";", "input \"" + in.name + "\"");
    // For an image "inputImage" this yields _inputImage_imgRect, _inputImage_imgSize,
    // _inputImage_flip and the constant isf_premultiplied_inputImage. Because the flag is a
    // constant, the branch in isf_sample is fixed per image at compile time.
    auto image = [&](const std::string& name, bool premultiplied, const std::string& note) {
        b.line("uniform vec4 _" + name + "_imgRect;", note);
        b.line("uniform vec2 _" + name + "_imgSize;", note);
        b.line("uniform bool _" + name + "_flip;", note);
        b.line("const bool isf_premultiplied_" + name + " = " + (premultiplied ? "true;" : "false;"), note);
    };
    for (const auto& in : d.inputs()) {
        // The input's own uniform was declared by the loop above, so only the extra per-image
        // names are added here.
        if (in.isImage()) image(in.name, true, "input \"" + in.name + "\"");
    }
    for (const auto& i : d.imported()) {
        // Imported images are not inputs, so their sampler uniform is declared here along with the
        // extra names.
        b.line("uniform sampler2D " + i.name + ";", "imported image \"" + i.name + "\"");
        image(i.name, true, "imported image \"" + i.name + "\"");
    }
    // Pass targets hold what the shader wrote: straight colour.
    for (const auto& buffer : d.buffers()) {
        b.line("uniform sampler2D " + buffer.name + ";", "pass target \"" + buffer.name + "\"");
        image(buffer.name, false, "pass target \"" + buffer.name + "\"");
    }
    for (const char* f : kImageFunctions) b.line(f);
}

}  // namespace

// The version line must come first and the extensions next. The author's main is renamed to
// isf_main through a define, then undefined, so the generated main below is the real entry point
// and calls the author's.
IsfShaderSource isfFragmentShader(const IsfDocument& d, int glslVersion) {
    Builder b;
    b.line("#version " + std::to_string(glslVersion));
    b.extensionsOf(d.fragmentCode());
    b.line("#define varying in");
    b.line("#define gl_FragColor isf_FragColor");
    for (const char* l : kLegacyNames) b.line(l);
    // Code that writes gl_FragData[0] instead of gl_FragColor draws that.
    bool fragData = d.fragmentCode().find("gl_FragData") != std::string::npos;
    if (fragData) b.line("#define gl_FragData isf_FragData");
    b.line("in vec2 isf_FragNormCoord;");
    b.line("out vec4 isf_FragOutput;");
    // gl_FragColor is defined to this ordinary global, so the author's writes land here and the
    // wrapper copies them to the real output.
    b.line("vec4 isf_FragColor;");
    if (fragData) b.line("vec4 isf_FragData[1];");
    declarations(b, d);
    b.line("#define main isf_main");
    b.author(d.fragmentCode());
    const std::string why = "the shader's main()";
    b.line("#undef main", why);
    b.line(std::string("uniform bool ") + kIsfPremultiplyUniform + ";", why);
    b.line("void main() {", why);
    // Cleared first, so a shader that writes no colour produces transparent black.
    b.line(fragData ? "    isf_FragData[0] = vec4(0.0);" : "    isf_FragColor = vec4(0.0);", why);
    b.line("    isf_main();", why);
    b.line(fragData ? "    vec4 c = isf_FragData[0];" : "    vec4 c = isf_FragColor;", why);
    // Clamping comes before premultiplying: a straight colour (1.4, 0.5, 0, 0.5) becomes (1, 0.5,
    // 0, 0.5) and then (0.5, 0.25, 0, 0.5).
    b.line(std::string("    if (") + kIsfPremultiplyUniform + ") { c = clamp(c, 0.0, 1.0); c.rgb *= c.a; }", why);
    b.line("    isf_FragOutput = c;", why);
    b.line("}", why);
    return b.take();
}

// The position attribute is bound to location 0. isf_vertShaderInit maps clip space to 0..1, so
// (-1, -1) becomes (0, 0) and (1, 1) stays (1, 1). The author's vertex code reaches it through the
// vv_vertShaderInit define, and when there is no vertex code a main that calls it is generated.
IsfShaderSource isfVertexShader(const IsfDocument& d, int glslVersion) {
    Builder b;
    b.line("#version " + std::to_string(glslVersion));
    b.extensionsOf(d.vertexCode());
    b.line("#define attribute in");
    b.line("#define varying out");
    for (const char* l : kLegacyNames) b.line(l);
    b.line("#define vv_vertShaderInit isf_vertShaderInit");
    b.line(std::string("layout(location = 0) in vec2 ") + kIsfPositionAttribute + ";");
    b.line("out vec2 isf_FragNormCoord;");
    declarations(b, d);
    b.line("void isf_vertShaderInit() {");
    b.line(std::string("    gl_Position = vec4(") + kIsfPositionAttribute + ", 0.0, 1.0);");
    b.line(std::string("    isf_FragNormCoord = ") + kIsfPositionAttribute + " * 0.5 + 0.5;");
    b.line("}");
    if (d.vertexCode().empty()) b.line("void main() { isf_vertShaderInit(); }");
    else b.author(d.vertexCode());
    return b.take();
}

// Text between matches is copied unchanged, and each position match is replaced. Suppose "0:12(5):
// error" is given and authorLines[11] is 3. Then m[1] = "12" and m[2] = "5", so the output is
// "shader.fs:3:5: error".
std::string isfMapCompileLog(const std::string& log, const IsfShaderSource& source, const std::string& fileName) {
    // "0:12(5)" (Mesa), "0(12)" (NVIDIA), "0:12:" (most others).
    static const std::regex position(R"(\b\d+:(\d+)\((\d+)\)|\b\d+\((\d+)\)|\b\d+:(\d+):)");
    std::string out;
    auto last = log.cbegin();
    for (std::sregex_iterator it(log.begin(), log.end(), position), end; it != end; ++it) {
        const std::smatch& m = *it;
        out.append(last, m[0].first);
        last = m[0].second;
        std::string lineText = m[1].matched ? m[1].str() : m[3].matched ? m[3].str() : m[4].str();
        std::string column = m[2].matched ? ":" + m[2].str() : "";
        std::size_t line = std::stoul(lineText);
        // Log lines are 1-based, while the vectors are indexed from 0.
        if (line >= 1 && line <= source.authorLines.size() && source.authorLines[line - 1] > 0) {
            out += fileName + ":" + std::to_string(source.authorLines[line - 1]) + column;
        } else if (line >= 1 && line <= source.notes.size() && !source.notes[line - 1].empty()) {
            // A note of "input \"amount\"" gives "shader.fs (in the code the engine adds for input
            // "amount")".
            out += fileName + " (in the code the engine adds for " + source.notes[line - 1] + ")";
        } else {
            out += fileName + " (in the code the engine adds around the shader)";
        }
        // The colon form's match swallowed its trailing colon, so it is put back before the
        // message text.
        if (m[4].matched) out += ":";
    }
    out.append(last, log.cend());
    return out;
}

}  // namespace ov::composition
