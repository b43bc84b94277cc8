/*
 * Compiles an ISF document's shader into an OpenGL program and draws its passes into pass targets
 * and the destination framebuffer each frame. create stores the document and its imported images,
 * then compile builds the program, trying a newer GLSL version if the first fails. compile also
 * looks up every uniform, gives each sampled image its own texture unit, and uploads the test,
 * empty and imported textures. render resizes the targets, sets time, date and input uniforms, and
 * runs the passes in order. A buffer's pass draws into the back texture of its pair and then
 * swaps; a destination pass blends premultiplied colour, and a last pass into a buffer is copied
 * out through a small second program. All calls need the renderer's GL context current; abandon
 * only forgets the handles, so the destructor then deletes nothing.
 */
#include "composition/IsfRenderer.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "composition/GL.h"
#include "composition/ImageBuffer.h"
#include "composition/Patch.h"

namespace ov::composition {

namespace {

using foundation::Value;

// The test images are 640 by 360 with a grid line every 40 pixels, which gives 16 columns and 9
// rows of cells.
constexpr int kTestImageWidth = 640, kTestImageHeight = 360, kTestGridStep = 40;

// Shows a pass target in the destination when the last pass drew into one.
const char* kCopyVertex = R"(#version 330
layout(location = 0) in vec2 corner;
out vec2 uv;
void main() { uv = corner * 0.5 + 0.5; gl_Position = vec4(corner, 0.0, 1.0); }
)";
// Clamps the sample and multiplies its colour by alpha, so (1, 0, 0, 0.5) becomes (0.5, 0, 0,
// 0.5), which suits the GL_ONE, GL_ONE_MINUS_SRC_ALPHA blending that render sets before copying.
const char* kCopyFragment = R"(#version 330
in vec2 uv;
uniform sampler2D image;
out vec4 color;
void main() { vec4 c = clamp(texture(image, uv), 0.0, 1.0); color = vec4(c.rgb * c.a, c.a); }
)";

// Builds an opaque RGBA8 gradient, stored row by row from y = 0. At x = 20, y = 20 it gives u ≈
// 0.031 and v ≈ 0.056, so red ≈ 0.031, green ≈ 0.944 and blue = 0.5 + 0.5·sin(0.273) ≈ 0.635,
// which become the bytes 8, 241 and 162. Variant 1 swaps red and blue so that two sources can be
// told apart.
std::shared_ptr<const ImageBuffer> makeTestImage(int variant) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kTestImageWidth) * kTestImageHeight * 4);
    for (int y = 0; y < kTestImageHeight; ++y) {
        for (int x = 0; x < kTestImageWidth; ++x) {
            double u = static_cast<double>(x) / (kTestImageWidth - 1), v = static_cast<double>(y) / (kTestImageHeight - 1);
            double r = u, g = 1 - v, b = 0.5 + 0.5 * std::sin((u + v) * 3.14159);
            if (variant == 1) std::swap(r, b);
            // Light grid lines, with a heavier one through the centre so
            // geometric filters visibly move something.
            bool line = x % kTestGridStep < 2 || y % kTestGridStep < 2;
            // The dark centre lines cover x 318 to 322 and y 178 to 182, and they win over the
            // light grid lines where the two meet.
            bool centre = std::abs(x - kTestImageWidth / 2) < 3 || std::abs(y - kTestImageHeight / 2) < 3;
            if (centre) r = g = b = 0.05;
            else if (line) r = g = b = 0.95;
            auto* p = &pixels[(static_cast<std::size_t>(y) * kTestImageWidth + x) * 4];
            p[0] = static_cast<std::uint8_t>(std::lround(r * 255));
            p[1] = static_cast<std::uint8_t>(std::lround(g * 255));
            p[2] = static_cast<std::uint8_t>(std::lround(b * 255));
            p[3] = 255;
        }
    }
    return std::make_shared<ImageBuffer>(kTestImageWidth, kTestImageHeight, std::move(pixels));
}

// Uploads an image's pixels into a texture of this renderer's own: a texture
// cached in a shared image would belong to whichever context came first.
unsigned uploadOwn(const ImageBuffer& image) {
    // The texture is RGBA8 at the image's size, and its rows are in the buffer's stored order. The
    // renderer deletes it in its destructor.
    return createTexture(image.pixelsWide(), image.pixelsHigh(), GL_RGBA8, GL_UNSIGNED_BYTE, image.pixels().data());
}

// The newest desktop GLSL the current context compiles ("4.50 ..." -> 450).
int newestGlslVersion() {
    // Reads the version from the string's leading "major.minor". For example, "3.30" gives 330,
    // and "4.60" or anything newer gives 460, the cap. If there is no string, or it does not
    // parse, the result is 0.
    const auto* text = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
    int major = 0, minor = 0;
    if (!text || std::sscanf(text, "%d.%d", &major, &minor) != 2) return 0;
    return std::min(major * 100 + minor, 460);
}

// Returns -1 for a uniform the program lacks or the compiler dropped. OpenGL ignores glUniform
// calls at -1, which is why render sets TIME and the others without checking.
int location(unsigned program, const std::string& name) { return glGetUniformLocation(program, name.c_str()); }

}  // namespace

std::shared_ptr<const ImageBuffer> isfTestImage(int variant) {
    // Both variants are built once, on the first call, and shared. Any variant other than 1 gets
    // the first image.
    static const std::shared_ptr<const ImageBuffer> kImages[2] = {makeTestImage(0), makeTestImage(1)};
    return kImages[variant == 1 ? 1 : 0];
}

std::unique_ptr<IsfRenderer> IsfRenderer::create(std::shared_ptr<const IsfDocument> document,
                                                 std::vector<std::shared_ptr<const ImageBuffer>> imported,
                                                 const std::string& fileName, const std::string& vertexFileName,
                                                 std::string& error) {
    std::unique_ptr<IsfRenderer> r(new IsfRenderer());
    r->document_ = std::move(document);
    r->imported_ = std::move(imported);
    // Pads or trims the images to one per entry of imported(), so that index i matches that entry.
    // A missing image stays null and is later drawn as the empty texture.
    r->imported_.resize(r->document_->imported().size());
    // This is a plain text search, so the word anywhere in the code counts. It only adds a blit or
    // a clear before each pass into a buffer.
    r->mayDiscard_ = r->document_->fragmentCode().find("discard") != std::string::npos;
    if (!r->compile(fileName, vertexFileName, error)) return nullptr;
    return r;
}

bool IsfRenderer::compile(const std::string& fileName, const std::string& vertexFileName, std::string& error) {
    const IsfDocument& d = *document_;
    error.clear();
    // Code that only later versions accept gets a second try with the
    // newest the context has; when both fail, the first log says why.
    std::vector<int> versions{kIsfGlslVersion};
    // A second version is tried only when the context reports one newer than kIsfGlslVersion.
    if (int newest = newestGlslVersion(); newest > kIsfGlslVersion) versions.push_back(newest);
    for (int version : versions) {
        IsfShaderSource fragment = isfFragmentShader(d, version), vertex = isfVertexShader(d, version);
        std::string log;
        program_ = compileProgram(vertex.text, fragment.text, log);
        if (program_) break;
        // Only the first failure sets error, so the message explains the kIsfGlslVersion attempt
        // even when the newer attempt also fails.
        if (!error.empty()) continue;
        // The default vertex shader has no file: what it declares comes from the header.
        if (log.starts_with("vertex shader: "))
            error = isfMapCompileLog(log.substr(15), vertex, d.vertexCode().empty() ? fileName : vertexFileName);
        else if (log.starts_with("fragment shader: ")) error = isfMapCompileLog(log.substr(17), fragment, fileName);
        else error = fileName + ": " + log;
    }
    if (!program_) return false;
    // Clears any message left by a failed first attempt that the second attempt then fixed.
    error.clear();
    // Only a last pass into a buffer needs copying to the destination.
    if (d.passes().back().buffer >= 0) {
        std::string log;
        copyProgram_ = compileProgram(kCopyVertex, kCopyFragment, log);
        if (!copyProgram_) {
            error = "cannot compile the engine's copy program: " + log;
            return false;
        }
        glUseProgram(copyProgram_);
        // Sampler "image" reads unit 0, the unit that copyToDestination binds the target's texture
        // to.
        glUniform1i(location(copyProgram_, "image"), 0);
    }

    // glUniform1i sets uniforms on the program in use, so program_ must be current before the slot
    // lambda assigns sampler units.
    glUseProgram(program_);
    uPassIndex_ = location(program_, "PASSINDEX");
    uRenderSize_ = location(program_, "RENDERSIZE");
    uTime_ = location(program_, "TIME");
    uTimeDelta_ = location(program_, "TIMEDELTA");
    uFrameIndex_ = location(program_, "FRAMEINDEX");
    uDate_ = location(program_, "DATE");
    uPremultiply_ = location(program_, kIsfPremultiplyUniform);

    int unit = 0;
    // Units are handed out in order: image inputs, then imports, then buffers. With two image
    // inputs, one import and one buffer, they get units 0 to 3 and unit ends at 4. A sampler the
    // compiler dropped still uses up its unit.
    auto slot = [&](const std::string& name) {
        ImageSlot s;
        s.sampler = location(program_, name);
        s.rect = location(program_, "_" + name + "_imgRect");
        s.size = location(program_, "_" + name + "_imgSize");
        s.flip = location(program_, "_" + name + "_flip");
        s.unit = unit++;
        if (s.sampler >= 0) glUniform1i(s.sampler, s.unit);
        return s;
    };
    for (const auto& in : d.inputs()) {
        // Both vectors get one entry for each input, so index i in setInputUniforms lines up with
        // inputs()[i]. Image inputs get -1 here and a slot below; other inputs get an empty slot.
        inputLocations_.push_back(in.isImage() ? -1 : location(program_, in.name));
        inputImages_.push_back(in.isImage() ? slot(in.name) : ImageSlot{});
    }
    for (const auto& i : d.imported()) importSlots_.push_back(slot(i.name));
    for (const auto& b : d.buffers()) bufferSlots_.push_back(slot(b.name));
    GLint units = 0;
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    // The check compares the total count of units handed out with the combined limit across all
    // shader stages.
    if (unit > units) {
        error = fileName + ": the shader samples " + std::to_string(unit) + " images; this OpenGL allows " + std::to_string(units);
        return false;
    }

    // Test images stand in for a filter's or a transition's unset sources; nothing else shows them.
    int testImages = d.kind() == IsfKind::Transition ? 2 : d.kind() == IsfKind::Filter ? 1 : 0;
    // A transition uploads two test textures and a filter one; a generator leaves both handles at
    // 0.
    for (int variant = 0; variant < testImages; ++variant) testTextures_[variant] = uploadOwn(*isfTestImage(variant));
    const std::uint8_t transparent[4] = {0, 0, 0, 0};
    // A 1×1 transparent texture stands in for any image that is unset or missing.
    emptyTexture_ = createTexture(1, 1, GL_RGBA8, GL_UNSIGNED_BYTE, transparent);
    // Uses 0 for a null or pixel-less import, and render then binds the empty texture in its
    // place.
    for (const auto& image : imported_) importedTextures_.push_back(image && !image->pixels().empty() ? uploadOwn(*image) : 0);
    // Targets start at size 0, so the first prepareTargets builds every one.
    targets_.resize(d.buffers().size());
    numbers_.resize(d.inputs().size());
    glUseProgram(0);
    return true;
}

// The renderer's context must be current. Deleting texture name 0 is ignored by OpenGL, so a
// filter's unused second test handle is harmless.
IsfRenderer::~IsfRenderer() {
    if (program_) glDeleteProgram(program_);
    if (copyProgram_) glDeleteProgram(copyProgram_);
    if (testTextures_[0]) glDeleteTextures(2, testTextures_);
    if (emptyTexture_) glDeleteTextures(1, &emptyTexture_);
    for (unsigned t : importedTextures_) {
        if (t) glDeleteTextures(1, &t);
    }
    for (auto& t : targets_) deleteTarget(t);
}

// Zeroes and clears the handles without any GL calls, so the destructor that follows issues no
// deletes.
void IsfRenderer::abandon() {
    program_ = copyProgram_ = emptyTexture_ = 0;
    testTextures_[0] = testTextures_[1] = 0;
    importedTextures_.clear();
    targets_.clear();
}

// Makes two same-sized textures with framebuffers and clears both to transparent. The result is
// true only if both framebuffers are complete. It leaves the last framebuffer bound and the
// viewport changed, and the callers rebind afterwards.
bool IsfRenderer::makeTarget(Target& t, int width, int height, bool floatingPoint) {
    t.width = width;
    t.height = height;
    t.front = 0;
    bool complete = true;
    for (int i = 0; i < 2; ++i) {
        t.texture[i] = floatingPoint ? createTexture(width, height, GL_RGBA32F, GL_FLOAT, nullptr)
                                     : createTexture(width, height, GL_RGBA8, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &t.framebuffer[i]);
        glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer[i]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture[i], 0);
        complete &= glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glViewport(0, 0, width, height);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    return complete;
}

// Resetting to Target{} puts the width back to 0, so the next prepareTargets rebuilds it. OpenGL
// ignores zero names, so a half-made target can be passed in.
void IsfRenderer::deleteTarget(Target& t) {
    glDeleteFramebuffers(2, t.framebuffer);
    glDeleteTextures(2, t.texture);
    t = Target{};
}

// The render size passed in is the width for WIDTH and the height for HEIGHT. For example,
// "$WIDTH/2" at 1920×1080 gives 960. A target is rebuilt only when its evaluated size changes.
bool IsfRenderer::prepareTargets(int width, int height, std::span<const double> numbers, std::string& error) {
    const auto& buffers = document_->buffers();
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        int w = buffers[i].width.evaluate(width, height, width, numbers);
        int h = buffers[i].height.evaluate(width, height, height, numbers);
        Target& t = targets_[i];
        if (t.width == w && t.height == h) continue;
        Target fresh;
        if (!makeTarget(fresh, w, h, buffers[i].floatingPoint)) {
            deleteTarget(fresh);
            // On failure the old target stays in place and the later buffers are left unchecked.
            error = "cannot make the " + std::to_string(w) + "x" + std::to_string(h) + " pass target \"" + buffers[i].name + "\"";
            return false;
        }
        // A persistent target keeps what it holds where the sizes overlap.
        if (buffers[i].persistent && t.width > 0) {
            // Copies the overlapping rectangle from the bottom-left corner. Going from 800×600 to
            // 400×300 keeps the 400×300 corner; growing keeps all the old pixels, and the rest
            // stays transparent.
            int cw = std::min(w, t.width), ch = std::min(h, t.height);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, t.framebuffer[t.front]);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fresh.framebuffer[fresh.front]);
            glBlitFramebuffer(0, 0, cw, ch, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        deleteTarget(t);
        t = fresh;
    }
    return true;
}

// Binds the texture to the slot's unit and sets the ISF rect (0, 0, w, h), the size and the flip
// flag wherever the shader declares them.
void IsfRenderer::bindImage(const ImageSlot& slot, unsigned texture, int width, int height, bool flip) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(slot.unit));
    glBindTexture(GL_TEXTURE_2D, texture);
    if (slot.rect >= 0) glUniform4f(slot.rect, 0, 0, static_cast<float>(width), static_cast<float>(height));
    if (slot.size >= 0) glUniform2f(slot.size, static_cast<float>(width), static_cast<float>(height));
    if (slot.flip >= 0) glUniform1i(slot.flip, flip ? 1 : 0);
}

void IsfRenderer::setInputUniforms(const RenderState& state, std::span<const Value> inputs) {
    const auto& list = document_->inputs();
    IsfKind kind = document_->kind();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const IsfInput& in = list[i];
        // A missing value is an empty Value, so every number read from it below falls back to 0.
        const Value& v = i < inputs.size() ? inputs[i] : Value();
        int at = inputLocations_[i];
        // Component k of an array value, or 0 when the value is not an array or is too short.
        auto number = [&](std::size_t k) -> float {
            const auto* a = v.array();
            return a && k < a->size() ? static_cast<float>((*a)[k].number().value_or(0.0)) : 0.0f;
        };
        switch (in.type) {
        case IsfInputType::Float: glUniform1f(at, static_cast<float>(v.number().value_or(0.0))); break;
        // The number is truncated toward zero, so 2.7 arrives as 2.
        case IsfInputType::Long: glUniform1i(at, static_cast<int>(v.number().value_or(0.0))); break;
        case IsfInputType::Bool:
        case IsfInputType::Event: glUniform1i(at, v.number().value_or(0.0) != 0 ? 1 : 0); break;
        case IsfInputType::Point2D: glUniform2f(at, number(0), number(1)); break;
        case IsfInputType::Color: {
            // A missing or unreadable colour becomes transparent black.
            foundation::Color c = v.color().value_or(foundation::Color{0, 0, 0, 0});
            glUniform4f(at, static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                        static_cast<float>(c.alpha));
            break;
        }
        case IsfInputType::Image:
        case IsfInputType::Audio:
        case IsfInputType::AudioFFT: {
            auto image = std::dynamic_pointer_cast<const ImageBuffer>(v.image());
            // The engine's textures all hold their bottom row first.
            unsigned texture = image && state.resources ? state.resources->textureFor(*image) : 0;
            if (texture) {
                bindImage(inputImages_[i], texture, image->pixelsWide(), image->pixelsHigh(), false);
                break;
            }
            bool source = in.type == IsfInputType::Image &&
                          ((kind == IsfKind::Filter && in.name == "inputImage") ||
                           (kind == IsfKind::Transition && (in.name == "startImage" || in.name == "endImage")));
            // Only the source images of filters and transitions get a test image, and endImage
            // gets variant 1. Textures this renderer uploads itself are bound with flip 1, as the
            // imports are below, while resource textures and pass targets get 0.
            if (source) bindImage(inputImages_[i], testTextures_[in.name == "endImage" ? 1 : 0], kTestImageWidth, kTestImageHeight, true);
            else bindImage(inputImages_[i], emptyTexture_, 1, 1, false);
            break;
        }
        }
    }
}

void IsfRenderer::drawFullScreen(const RenderState& state) {
    state.resources->bindFullScreenQuad();
    // Draws as a strip the four vertices that start at index 4 of the quad the resources bind.
    glDrawArrays(GL_TRIANGLE_STRIP, 4, 4);
}

void IsfRenderer::copyToDestination(const RenderState& state, const Target& t) {
    // This switches programs; render sets program 0 afterwards.
    glUseProgram(copyProgram_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, t.texture[t.front]);
    drawFullScreen(state);
}

bool IsfRenderer::render(const RenderState& state, std::span<const Value> inputs, std::string& error) {
    // Draws nothing for a zero size or missing resources. It returns true in that case if a
    // program exists and false if none does.
    if (!program_ || !state.resources || state.width <= 0 || state.height <= 0) return program_ != 0;
    const IsfDocument& d = *document_;

    // Non-numeric and missing inputs count as 0 in the size expressions.
    for (std::size_t i = 0; i < numbers_.size(); ++i) numbers_[i] = i < inputs.size() ? inputs[i].number().value_or(0.0) : 0.0;
    if (!prepareTargets(state.width, state.height, numbers_, error)) {
        // Rebinds the destination, because a failed makeTarget leaves its own framebuffer and
        // viewport bound.
        glBindFramebuffer(GL_FRAMEBUFFER, state.framebuffer);
        glViewport(0, 0, state.width, state.height);
        return false;
    }

    // Targets that are not persistent start every frame empty.
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        if (d.buffers()[i].persistent) continue;
        glBindFramebuffer(GL_FRAMEBUFFER, targets_[i].framebuffer[targets_[i].front]);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    glUseProgram(program_);
    // The first frame gets a delta of 0, and a jump back in time, from 5.0 to 2.0 for example, is
    // clamped to 0.
    double delta = frameIndex_ == 0 ? 0.0 : std::max(0.0, state.time - lastTime_);
    glUniform1f(uTime_, static_cast<float>(state.time));
    glUniform1f(uTimeDelta_, static_cast<float>(delta));
    glUniform1i(uFrameIndex_, frameIndex_);
    // DATE is set as the year, the month from 1 to 12, the day, and the seconds since local
    // midnight with their fraction. For example, 14:30:05.25 gives 52205.25.
    if (uDate_ >= 0) {
        auto now = std::chrono::system_clock::now();
        std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        std::tm local{};
        localtime_r(&seconds, &local);
        double fraction = std::chrono::duration<double>(now.time_since_epoch()).count() - static_cast<double>(seconds);
        glUniform4f(uDate_, static_cast<float>(local.tm_year + 1900), static_cast<float>(local.tm_mon + 1),
                    static_cast<float>(local.tm_mday),
                    static_cast<float>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec + fraction));
    }
    setInputUniforms(state, inputs);
    // Imports keep one binding for every pass; a missing one shows the 1×1 empty texture,
    // unflipped.
    for (std::size_t i = 0; i < importSlots_.size(); ++i) {
        const auto& image = imported_[i];
        unsigned texture = importedTextures_[i] ? importedTextures_[i] : emptyTexture_;
        bindImage(importSlots_[i], texture, image ? image->pixelsWide() : 1, image ? image->pixelsHigh() : 1, importedTextures_[i] != 0);
    }

    const auto& passes = d.passes();
    for (std::size_t p = 0; p < passes.size(); ++p) {
        // The buffers are rebound before each pass, because an earlier pass may have swapped a
        // target's front texture.
        for (std::size_t b = 0; b < targets_.size(); ++b)
            bindImage(bufferSlots_[b], targets_[b].texture[targets_[b].front], targets_[b].width, targets_[b].height, false);
        glUniform1i(uPassIndex_, static_cast<int>(p));
        if (passes[p].buffer >= 0) {
            Target& t = targets_[static_cast<std::size_t>(passes[p].buffer)];
            int back = 1 - t.front;
            // Passes never draw into the texture they may read: they draw
            // into the other one of the pair, which then becomes the front.
            // The quad covers every pixel; only where fragments may be
            // discarded does the back need content: the old pixels of a
            // persistent target, nothing for another.
            bool persistent = d.buffers()[static_cast<std::size_t>(passes[p].buffer)].persistent;
            if (mayDiscard_ && persistent) {
                glBindFramebuffer(GL_READ_FRAMEBUFFER, t.framebuffer[t.front]);
                glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.framebuffer[back]);
                glBlitFramebuffer(0, 0, t.width, t.height, 0, 0, t.width, t.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            }
            glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer[back]);
            glViewport(0, 0, t.width, t.height);
            if (mayDiscard_ && !persistent) {
                glClearColor(0, 0, 0, 0);
                glClear(GL_COLOR_BUFFER_BIT);
            }
            // Blending is off, so the pass replaces every pixel, alpha included. The premultiply
            // uniform is 0 here and 1 for the destination.
            glDisable(GL_BLEND);
            glUniform2f(uRenderSize_, static_cast<float>(t.width), static_cast<float>(t.height));
            glUniform1i(uPremultiply_, 0);
            drawFullScreen(state);
            // Later passes, and the next frame, now sample what this pass drew.
            t.front = back;
        } else {
            glBindFramebuffer(GL_FRAMEBUFFER, state.framebuffer);
            glViewport(0, 0, state.width, state.height);
            glEnable(GL_BLEND);
            // Destination passes are composited over what the framebuffer already holds, as
            // premultiplied colour.
            glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            glUniform2f(uRenderSize_, static_cast<float>(state.width), static_cast<float>(state.height));
            glUniform1i(uPremultiply_, 1);
            drawFullScreen(state);
        }
    }

    glBindFramebuffer(GL_FRAMEBUFFER, state.framebuffer);
    glViewport(0, 0, state.width, state.height);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // The copy draws through the blending just set; a last pass into the destination needs no
    // copy.
    if (passes.back().buffer >= 0) copyToDestination(state, targets_[static_cast<std::size_t>(passes.back().buffer)]);
    glActiveTexture(GL_TEXTURE0);
    glUseProgram(0);
    // The time and frame count advance only on frames that ran their passes.
    lastTime_ = state.time;
    ++frameIndex_;
    return true;
}

std::pair<int, int> IsfRenderer::bufferSize(std::size_t buffer) const {
    // Gives {0, 0} for an index past the buffers and for a target that no render has made yet.
    if (buffer >= targets_.size()) return {0, 0};
    return {targets_[buffer].width, targets_[buffer].height};
}

std::shared_ptr<ImageBuffer> IsfRenderer::readBuffer(std::size_t buffer) const {
    // Reads the front texture, which is the last result drawn. The caller's read-framebuffer
    // binding is saved and restored around the read.
    if (buffer >= targets_.size() || targets_[buffer].width == 0) return nullptr;
    const Target& t = targets_[buffer];
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    auto image = ImageBuffer::fromFramebuffer(t.framebuffer[t.front], t.width, t.height);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    return image;
}

}  // namespace ov::composition
