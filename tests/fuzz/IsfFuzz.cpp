// ISF shader files: the JSON header, its inputs, passes and sizes, the GLSL
// built around the author's code, and compiler logs mapped back to it. The
// input is the fragment shader, then optionally a NUL byte and its vertex
// shader.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "composition/IsfDocument.h"
#include "composition/IsfSource.h"
#include "fuzz/FuzzTarget.h"

using namespace ov::composition;

namespace {

// A log naming every line of the generated shader, in the forms Mesa writes.
std::string compilerLog(const IsfShaderSource& source) {
    std::string log;
    int lines = static_cast<int>(source.authorLines.size());
    for (int line = 0; line <= lines + 1; line += std::max(1, lines / 16))
        log += "0:" + std::to_string(line) + "(3): error: `x' undeclared\n";
    return log + "0:-1(0): warning: odd\nno position at all\n";
}

void checkSource(const IsfShaderSource& source) {
    std::size_t lines = static_cast<std::size_t>(std::count(source.text.begin(), source.text.end(), '\n'));
    if (source.authorLines.size() + 1 < lines) ov::fuzz::fail("generated lines without an author's line");
    std::string mapped = isfMapCompileLog(compilerLog(source), source, "fuzz.fs");
    if (mapped.empty()) ov::fuzz::fail("a compiler log mapped to nothing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view all(reinterpret_cast<const char*>(data), size);
    std::size_t nul = all.find('\0');
    std::string_view fragment = all.substr(0, nul);
    std::string_view vertex = nul == std::string_view::npos ? std::string_view() : all.substr(nul + 1);
    std::string error;
    auto document = IsfDocument::parse(fragment, vertex, "fuzz.fs", &error);
    if (!document) {
        if (error.empty()) ov::fuzz::fail("refused without a reason");
        return 0;
    }
    if (document->fragmentCode().size() != fragment.size()) ov::fuzz::fail("the header blanking moved the code");
    (void)document->kind();
    std::vector<double> inputs(document->inputs().size(), 0.5);
    for (const IsfInput& input : document->inputs()) {
        (void)input.portDeclaration();
        (void)input.shaderValue(input.defaultValue);
        if (document->inputIndex(input.name) < 0) ov::fuzz::fail("an input that cannot be found by name");
    }
    for (const IsfBuffer& buffer : document->buffers()) {
        for (int side : {buffer.width.evaluate(640, 360, 640, inputs), buffer.height.evaluate(1, 1, 1, inputs),
                         buffer.width.evaluate(16384, 16384, 16384, inputs)})
            if (side < 1 || side > IsfSize::kMaximum) ov::fuzz::fail("a pass size out of range");
    }
    for (const IsfPass& pass : document->passes())
        if (pass.buffer < -1 || pass.buffer >= static_cast<int>(document->buffers().size()))
            ov::fuzz::fail("a pass drawing into no buffer");
    checkSource(isfFragmentShader(*document));
    checkSource(isfVertexShader(*document));
    checkSource(isfFragmentShader(*document, 110));
    return 0;
}
