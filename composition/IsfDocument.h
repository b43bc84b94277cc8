#pragma once

// ISF shader files: the JSON header at the top of a fragment shader that
// declares its inputs, render passes and imported images, read into a
// document the ISF patch, the renderer and the composition wrapper share.
// Parsing needs no OpenGL and touches no shared state.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "composition/Expression.h"
#include "composition/Patch.h"
#include "foundation/Value.h"

namespace ov::composition {

struct PatchContext;

enum class IsfInputType : std::uint8_t { Event, Bool, Long, Float, Point2D, Color, Image, Audio, AudioFFT };

struct IsfInput {
    std::string name;
    std::string label;  // empty when the header gives none
    IsfInputType type = IsfInputType::Float;
    // As the header gives them: numbers, or arrays for point2D and color.
    foundation::Value defaultValue, minimum, maximum;
    // A long's choices and what a menu shows for each; empty for a long
    // that is a plain number.
    std::vector<std::int64_t> values;
    std::vector<std::string> labels;

    bool isImage() const {
        return type == IsfInputType::Image || type == IsfInputType::Audio || type == IsfInputType::AudioFFT;
    }
    // The GLSL type of its uniform.
    std::string_view glslType() const;
    // The port it becomes, with its range, default and menu.
    PortDeclaration portDeclaration() const;
    // What the shader sees for a port value: a long's port holds the index
    // of its choice; numbers, booleans, colours and arrays pass unchanged.
    foundation::Value shaderValue(const foundation::Value& portValue) const;
};

// A WIDTH or HEIGHT of a pass: an expression over $WIDTH, $HEIGHT and the
// numeric inputs ("$amount"), or none for the render size.
class IsfSize {
public:
    static constexpr int kMaximum = 16384;
    // Whole pixels, rounded down, between 1 and kMaximum. `inputs` holds the
    // numbers the shader sees, one per input of the document (others 0).
    int evaluate(int width, int height, int renderSize, std::span<const double> inputs) const;
    bool isRenderSize() const { return !expression_; }
    const std::string& text() const;

private:
    friend class IsfDocument;
    static constexpr int kWidth = -1, kHeight = -2;
    std::optional<Expression> expression_;
    std::vector<int> variables_;  // per expression variable: kWidth, kHeight or an input index
};

// A named image the passes render into.
struct IsfBuffer {
    std::string name;
    bool persistent = false;     // keeps its pixels from frame to frame
    bool floatingPoint = false;  // 32-bit float channels
    IsfSize width, height;
};

struct IsfPass {
    int buffer = -1;  // index into buffers(); -1 draws into the destination
};

struct IsfImport {
    std::string name, path;
};

enum class IsfKind { Generator, Filter, Transition };

class IsfDocument {
public:
    // `fragment` is the .fs file as written, `vertex` its companion .vs (or
    // empty). `fileName` names the file in error messages. None, with
    // `error` naming the file and line, for a file that is not valid ISF.
    static std::optional<IsfDocument> parse(std::string_view fragment, std::string_view vertex,
                                            const std::string& fileName, std::string* error);

    int version() const { return version_; }  // 1 or 2
    const std::string& description() const { return description_; }
    const std::string& credit() const { return credit_; }
    const std::vector<std::string>& categories() const { return categories_; }
    const std::vector<IsfInput>& inputs() const { return inputs_; }
    const std::vector<IsfBuffer>& buffers() const { return buffers_; }
    const std::vector<IsfPass>& passes() const { return passes_; }
    const std::vector<IsfImport>& imported() const { return imported_; }
    IsfKind kind() const;
    // Index into inputs(), or -1.
    int inputIndex(std::string_view name) const;

    // The fragment shader with its header comment blanked out; line numbers
    // are those of the file.
    const std::string& fragmentCode() const { return fragmentCode_; }
    // The companion vertex shader, or empty for the default one.
    const std::string& vertexCode() const { return vertexCode_; }
    // The header's JSON as written.
    const std::string& headerText() const { return header_; }

private:
    IsfDocument() = default;
    bool readHeader(const foundation::Dictionary& header, std::string& error);
    bool readInputs(const foundation::Value& list, std::string& error);
    bool readPasses(const foundation::Dictionary& header, std::string& error);
    bool readImported(const foundation::Value& imported, std::string& error);
    bool readSize(const foundation::Value* text, IsfSize& size, const std::string& where, std::string& error) const;
    int bufferNamed(std::string_view name) const;

    int version_ = 2;
    std::string description_, credit_;
    std::vector<std::string> categories_;
    std::vector<IsfInput> inputs_;
    std::vector<IsfBuffer> buffers_;
    std::vector<IsfPass> passes_;
    std::vector<IsfImport> imported_;
    std::string fragmentCode_, vertexCode_, header_;
};

// The real path of an imported image: inside `shaderFolder` when it is not
// empty and the file is there, else inside one of the context's folders.
// Absolute paths and paths that lead outside (through ".." or links) are
// refused, naming the image.
std::optional<std::string> resolveIsfImport(const IsfImport& import, const std::string& shaderFolder,
                                            const PatchContext& context, std::string* error);

// The companion vertex shader's path: the same name ending in ".vs".
std::string isfVertexShaderPath(const std::string& fragmentPath);

}  // namespace ov::composition
