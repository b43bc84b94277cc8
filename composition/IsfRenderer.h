#pragma once

// Draws an ISF document with the renderer's OpenGL context: compiles its
// program, keeps its pass targets (persistent ones across frames and
// resizes) and runs its passes into the destination. Only the engine's
// drawing code includes this; everything here runs with the context current.

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "composition/IsfDocument.h"
#include "composition/IsfSource.h"

namespace ov::composition {

class ImageBuffer;
struct RenderState;

class IsfRenderer {
public:
    // Null with `error` set when the program does not compile; compiler
    // messages name `fileName` (or `vertexFileName`) and the author's lines.
    // `imported` holds one image per document import, in order.
    static std::unique_ptr<IsfRenderer> create(std::shared_ptr<const IsfDocument> document,
                                               std::vector<std::shared_ptr<const ImageBuffer>> imported,
                                               const std::string& fileName, const std::string& vertexFileName,
                                               std::string& error);
    // Deletes its GL objects: the context must be current, or abandon() called.
    ~IsfRenderer();
    IsfRenderer(const IsfRenderer&) = delete;
    IsfRenderer& operator=(const IsfRenderer&) = delete;
    // Forgets its GL objects without deleting them (their context is gone).
    void abandon();

    // Draws one frame into state.framebuffer, blending over what is there.
    // `inputs` holds what the shader sees for each document input
    // (IsfInput::shaderValue): numbers, booleans, colours, arrays of two
    // numbers, images. An image input with no image reads as transparent
    // black, except a filter's or transition's source images, which show the
    // test image. False with `error` set when a GL object cannot be made.
    bool render(const RenderState& state, std::span<const foundation::Value> inputs, std::string& error);

    const IsfDocument& document() const { return *document_; }
    // A pass target's size and pixels as of the latest render (for tests;
    // float targets are read clamped to 8 bits).
    std::pair<int, int> bufferSize(std::size_t buffer) const;
    std::shared_ptr<ImageBuffer> readBuffer(std::size_t buffer) const;

private:
    struct Target {
        unsigned texture[2] = {0, 0}, framebuffer[2] = {0, 0};
        int width = 0, height = 0;
        int front = 0;  // the texture passes read; the other one is drawn into
    };
    struct ImageSlot {
        int sampler = -1, rect = -1, size = -1, flip = -1;
        int unit = 0;
    };

    IsfRenderer() = default;
    bool compile(const std::string& fileName, const std::string& vertexFileName, std::string& error);
    bool makeTarget(Target& t, int width, int height, bool floatingPoint);
    void deleteTarget(Target& t);
    bool prepareTargets(int width, int height, std::span<const double> numbers, std::string& error);
    void bindImage(const ImageSlot& slot, unsigned texture, int width, int height, bool flip);
    void setInputUniforms(const RenderState& state, std::span<const foundation::Value> inputs);
    void drawFullScreen(const RenderState& state);
    void copyToDestination(const RenderState& state, const Target& t);

    std::shared_ptr<const IsfDocument> document_;
    std::vector<std::shared_ptr<const ImageBuffer>> imported_;
    bool mayDiscard_ = false;  // a discarded fragment must keep the target's old pixel

    unsigned program_ = 0, copyProgram_ = 0;
    unsigned testTextures_[2] = {0, 0}, emptyTexture_ = 0;
    std::vector<unsigned> importedTextures_;
    int uPassIndex_ = -1, uRenderSize_ = -1, uTime_ = -1, uTimeDelta_ = -1, uFrameIndex_ = -1, uDate_ = -1,
        uPremultiply_ = -1;
    std::vector<int> inputLocations_;     // per input; -1 for images and unused ones
    std::vector<ImageSlot> inputImages_;  // per input (unused for non-images)
    std::vector<ImageSlot> importSlots_, bufferSlots_;
    std::vector<Target> targets_;  // per buffer
    std::vector<double> numbers_;  // per input, for the buffers' size expressions; made once
    double lastTime_ = 0;
    int frameIndex_ = 0;
};

// The neutral picture a filter's or a transition's source images show when
// nothing is connected: a colour gradient under a grid, opaque, made once.
// Variant 0 for inputImage and startImage, 1 (other colours) for endImage.
std::shared_ptr<const ImageBuffer> isfTestImage(int variant);

}  // namespace ov::composition
