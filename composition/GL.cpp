/*
 * Compiles shaders and programs and creates textures. It also keeps each renderer's GL objects for
 * drawing tinted, rotated quads with premultiplied blending, with or without a texture. Building a
 * GLResources registers its id in a shared list of live owners. deleteTextureLater queues textures
 * only for a live owner, and they wait under a mutex until deleteOrphanTextures runs with that
 * owner's context current. drawQuad compiles the quad program on first use, and textureFor uploads
 * an image's pixels once per GLResources, recording the texture in the image's upload list.
 */
#include "composition/GL.h"

#include <epoxy/gl.h>

#include <cmath>
#include <algorithm>
#include <atomic>
#include <mutex>

#include "composition/ImageBuffer.h"

namespace ov::composition {

namespace {

// Each corner is scaled by size, rotated about the origin, moved to center and then mapped by
// scale; uv runs 0..1 across the quad from the -0.5..0.5 corners.
const char* kQuadVertex = R"(#version 330
layout(location = 0) in vec2 corner;  // -0.5 .. 0.5
uniform vec2 center;
uniform vec2 size;
uniform float rotation;
uniform vec2 scale;  // drawing units to clip space
out vec2 uv;
void main() {
    vec2 p = corner * size;
    float c = cos(rotation), s = sin(rotation);
    p = vec2(c * p.x - s * p.y, s * p.x + c * p.y) + center;
    gl_Position = vec4(p * scale, 0.0, 1.0);
    uv = corner + 0.5;
}
)";

// Textures hold premultiplied pixels, bottom row first.
const char* kQuadFragment = R"(#version 330
in vec2 uv;
uniform vec4 color;
uniform bool textured;
uniform sampler2D image;
out vec4 fragColor;
void main() {
    vec4 texel = textured ? texture(image, uv) : vec4(1.0);
    fragColor = texel * vec4(color.rgb * color.a, color.a);
}
)";

// Returns the shader name, or 0 with error prefixed by the shader kind; a failed shader is deleted
// before returning.
unsigned compileShader(GLenum kind, const std::string& source, std::string& error) {
    GLuint shader = glCreateShader(kind);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        GLint length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        // The reported length counts the terminating null; taking at least 1 keeps the buffer
        // non-empty when it is 0, and the loop below trims trailing nulls and newlines.
        std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
        glGetShaderInfoLog(shader, length, nullptr, log.data());
        while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
        error = (kind == GL_VERTEX_SHADER ? "vertex shader: " : "fragment shader: ") + log;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Textures of images that died while no context was current wait here for
// the next render in their own context to delete them.
std::mutex gOrphanMutex;
// Owner id and texture name pairs waiting for a render in the owner's context.
std::vector<std::pair<std::uint64_t, unsigned>> gOrphanTextures;
std::vector<std::uint64_t> gLiveOwners;  // a texture of a gone context went with it
// Lets a render skip the lock when nothing waits, which is nearly always.
std::atomic<std::size_t> gOrphanCount{0};
// Ids start at 1 and only grow, so no later GLResources ever matches a dead owner's entries.
std::atomic<std::uint64_t> gNextResourcesId{1};

}  // namespace

// Queues only for an owner still alive; for a destroyed GLResources the texture went with its
// context and nothing would ever claim the entry.
void deleteTextureLater(std::uint64_t owner, unsigned texture) {
    std::lock_guard lock(gOrphanMutex);
    if (std::find(gLiveOwners.begin(), gLiveOwners.end(), owner) != gLiveOwners.end()) {
        gOrphanTextures.emplace_back(owner, texture);
        gOrphanCount.store(gOrphanTextures.size(), std::memory_order_release);
    }
}

// Must run with the owner's context current, since it calls glDeleteTextures; the lock-free check
// returns at once when nothing is queued.
void deleteOrphanTextures(std::uint64_t owner) {
    if (gOrphanCount.load(std::memory_order_acquire) == 0) return;
    std::lock_guard lock(gOrphanMutex);
    // Moves this owner's entries to the end while keeping the others in order, so they are deleted
    // and erased as one range.
    auto mine = std::stable_partition(gOrphanTextures.begin(), gOrphanTextures.end(),
                                      [&](const auto& t) { return t.first != owner; });
    for (auto it = mine; it != gOrphanTextures.end(); ++it) glDeleteTextures(1, &it->second);
    gOrphanTextures.erase(mine, gOrphanTextures.end());
    gOrphanCount.store(gOrphanTextures.size(), std::memory_order_release);
}

// Leaves the new texture bound to GL_TEXTURE_2D, which textureFor's row uploads rely on.
unsigned createTexture(int width, int height, unsigned internalFormat, unsigned type, const void* pixels) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, GL_RGBA, type, pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

// If either shader fails to compile, the other is released and 0 returned with error as
// compileShader set it.
unsigned compileProgram(const std::string& vertexSource, const std::string& fragmentSource, std::string& error) {
    GLuint vs = compileShader(GL_VERTEX_SHADER, vertexSource, error);
    if (!vs) return 0;
    GLuint fs = compileShader(GL_FRAGMENT_SHADER, fragmentSource, error);
    if (!fs) {
        glDeleteShader(vs);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glBindAttribLocation(program, 0, "position");
    glLinkProgram(program);
    // The program keeps attached shaders alive; deleting them here only flags them to go with the
    // program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        GLint length = 0;
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
        std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
        glGetProgramInfoLog(program, length, nullptr, log.data());
        while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
        error = "link: " + log;
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// Registers the id as live before anything can queue a texture under it.
GLResources::GLResources() : id_(gNextResourcesId++) {
    {
        std::lock_guard lock(gOrphanMutex);
        gLiveOwners.push_back(id_);
    }
    // Corners of a unit quad, then of the whole clip space, as strips.
    const float corners[] = {-0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f,
                             -1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
    // Attribute 0 reads tightly packed pairs of floats: vertices 0..3 are the unit quad and 4..7
    // the clip-space quad.
    glGenVertexArrays(1, &vao_);
    glBindVertexArray(vao_);
    glGenBuffers(1, &vbo_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
}

// Compiled on the first quad: a composition of shaders alone never pays for it.
bool GLResources::quadProgramReady() {
    // A failure stays in error_, so a program that does not compile is not retried every frame.
    if (program_) return true;
    if (!error_.empty()) return false;
    std::string log;
    program_ = compileProgram(kQuadVertex, kQuadFragment, log);
    if (!program_) {
        error_ = "cannot compile the engine's quad program: " + log;
        return false;
    }
    uCenter_ = glGetUniformLocation(program_, "center");
    uSize_ = glGetUniformLocation(program_, "size");
    uRotation_ = glGetUniformLocation(program_, "rotation");
    uScale_ = glGetUniformLocation(program_, "scale");
    uColor_ = glGetUniformLocation(program_, "color");
    uTextured_ = glGetUniformLocation(program_, "textured");
    glUseProgram(program_);
    // The sampler reads texture unit 0, which drawQuad activates; as program state it needs
    // setting only once.
    glUniform1i(glGetUniformLocation(program_, "image"), 0);
    return true;
}

// vao_ is 0 after abandon(): then no GL call is made and queued textures are only forgotten.
GLResources::~GLResources() {
    if (vao_) deleteOrphanTextures(id_);
    {
        // Once the id leaves the live owners under the lock, deleteTextureLater queues nothing
        // more for it.
        std::lock_guard lock(gOrphanMutex);
        std::erase(gLiveOwners, id_);
        std::erase_if(gOrphanTextures, [&](const auto& t) { return t.first == id_; });
        gOrphanCount.store(gOrphanTextures.size(), std::memory_order_release);
    }
    if (vbo_) glDeleteBuffers(1, &vbo_);
    if (vao_) glDeleteVertexArrays(1, &vao_);
    if (program_) glDeleteProgram(program_);
}

unsigned GLResources::textureFor(const ImageBuffer& image) {
    // An external texture is used as is; otherwise each GLResources uploads its own copy once and
    // finds it again by id.
    if (image.externalTexture_) return image.externalTexture_;
    for (auto [owner, texture] : image.uploads_) {
        if (owner == id_) return texture;
    }
    // No pixels gives 0, which drawQuad draws untextured.
    if (image.pixels_.empty()) return 0;
    unsigned texture = createTexture(image.width_, image.height_, GL_RGBA8, GL_UNSIGNED_BYTE, nullptr);
    // Our rows run top to bottom, GL's bottom to top: upload them reversed.
    std::size_t stride = static_cast<std::size_t>(image.width_) * 4;
    // Image row y goes to GL row height-1-y: with height 3, rows 0, 1, 2 land at 2, 1, 0.
    for (int y = 0; y < image.height_; ++y) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, image.height_ - 1 - y, image.width_, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                        image.pixels_.data() + y * stride);
    }
    image.uploads_.emplace_back(id_, texture);
    return texture;
}

bool GLResources::drawQuad(double x, double y, double width, double height, double degrees,
                           const foundation::Color& color, const ImageBuffer* image, double aspect) {
    if (!quadProgramReady()) return false;
    glUseProgram(program_);
    glBindVertexArray(vao_);
    glUniform2f(uCenter_, static_cast<float>(x), static_cast<float>(y));
    glUniform2f(uSize_, static_cast<float>(width), static_cast<float>(height));
    glUniform1f(uRotation_, static_cast<float>(degrees * M_PI / 180.0));
    // Only y is scaled: with aspect 2, y = 0.5 reaches clip-space 1 as x = 1 does; a non-positive
    // aspect leaves y unscaled.
    glUniform2f(uScale_, 1.0f, aspect > 0 ? static_cast<float>(1.0 / aspect) : 1.0f);
    glUniform4f(uColor_, static_cast<float>(color.red), static_cast<float>(color.green), static_cast<float>(color.blue),
                static_cast<float>(color.alpha));
    unsigned texture = image ? textureFor(*image) : 0;
    // With texture 0 the shader takes a white texel, so the quad is the plain colour.
    glUniform1i(uTextured_, texture ? 1 : 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glEnable(GL_BLEND);
    // Source factor ONE matches the fragment shader's output, whose rgb is already multiplied by
    // alpha.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    return true;
}

// Only binds the vertex array; the caller's program and glDrawArrays from vertex 4 draw the
// clip-space quad.
void GLResources::bindFullScreenQuad() { glBindVertexArray(vao_); }

}  // namespace ov::composition
