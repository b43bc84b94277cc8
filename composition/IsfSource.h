#pragma once

// The GLSL the engine compiles for an ISF document: a prelude declaring the
// uniforms, varyings and IMG_* functions ISF shaders expect, then the
// author's code unchanged, then a main() that hands the author's colour to
// the framebuffer. Each generated line remembers where it came from, so
// compiler messages can name the author's file and line.

#include <string>
#include <vector>

#include "composition/IsfDocument.h"

namespace ov::composition {

struct IsfShaderSource {
    std::string text;
    // Per line of `text`: the author's line number, or 0 for a generated line.
    std::vector<int> authorLines;
    // Per generated line, what it is for ("input \"amount\""); empty when plain.
    std::vector<std::string> notes;
};

// The generated names the renderer sets.
inline constexpr const char* kIsfPremultiplyUniform = "isf_premultiplyOutput";
inline constexpr const char* kIsfPositionAttribute = "isf_Position";

// 330 is the oldest version both core and compatibility contexts compile
// that knows uint and precision qualifiers; 400 and later also convert int
// to uint and float where older code expects it. Defines let code written
// for 1.10 (gl_FragColor, texture2D, varying, attribute) compile with either.
inline constexpr int kIsfGlslVersion = 330;

IsfShaderSource isfFragmentShader(const IsfDocument& document, int glslVersion = kIsfGlslVersion);
IsfShaderSource isfVertexShader(const IsfDocument& document, int glslVersion = kIsfGlslVersion);

// Rewrites a compiler log for `source` so every position reads
// "<fileName>:<line>:<column>" with the author's line, or names the
// generated declaration the message is about.
std::string isfMapCompileLog(const std::string& log, const IsfShaderSource& source, const std::string& fileName);

}  // namespace ov::composition
