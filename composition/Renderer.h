#pragma once

// Renders a composition with a host's OpenGL context.
//
// Threads: create on the main thread; afterwards one thread at a time may
// render, set inputs and read outputs (the host serialises them; the
// renderer takes no lock). Rendering makes the context current on the
// calling thread and leaves it current.

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "composition/Composition.h"
#include "composition/GL.h"
#include "composition/Macro.h"

namespace ov::composition {

class Renderer {
public:
    // Throws ColorSpaceError for a colour space that is not RGB. Null when the
    // composition is null or the context cannot be used.
    static std::unique_ptr<Renderer> create(GLContext& context, const PixelFormat& pixelFormat,
                                            const ColorSpace* colorSpace, std::shared_ptr<Composition> composition);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Renders one frame at `time` seconds. Arguments may carry
    // QCRuntimeMouseLocationKey and QCRuntimeEventKey. False when the context
    // could not be made current or a patch failed.
    bool renderAtTime(double time, const foundation::Dictionary& arguments);

    // Sets a published input (converted to its type). False for no such input.
    bool setValueForInputKey(const foundation::Value& value, std::string_view key);
    // The input's value, or null.
    foundation::Value valueForInputKey(std::string_view key) const;
    // The output's value as of the latest render, or null. Dictionaries come
    // shared, not copied.
    const foundation::Value& valueForOutputKey(std::string_view key) const;

    const foundation::Dictionary& attributes() const { return composition_->attributes(); }
    const std::vector<std::string>& inputKeys() const { return composition_->inputKeys(); }
    const std::vector<std::string>& outputKeys() const { return composition_->outputKeys(); }
    const std::shared_ptr<Composition>& composition() const { return composition_; }
    const ColorSpace& colorSpace() const { return colorSpace_; }

    // The root patch; its user information is the host's to change.
    MacroPatch& patch() { return *root_; }

    // (node identifier, message) of every node error standing now.
    std::vector<std::pair<std::string, std::string>> errors() const;

private:
    Renderer() = default;
    GLContext* context_ = nullptr;
    std::shared_ptr<Composition> composition_;
    std::unique_ptr<MacroPatch> root_;
    std::unique_ptr<GLResources> resources_;
    ColorSpace colorSpace_;
    PixelFormat pixelFormat_;
    RenderState state_;
};

}  // namespace ov::composition
