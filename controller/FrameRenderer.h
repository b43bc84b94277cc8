#pragma once

// What the runner asks of the composition's renderer, and how it gets one.
// The engine's renderer stands behind it in the application; tests put
// recorders or failing renderers there.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "composition/Composition.h"
#include "composition/GL.h"
#include "foundation/Value.h"
#include "platform/OpenGL.h"

class FrameRenderer {
public:
    virtual ~FrameRenderer() = default;
    // The render thread (or the main thread while the display link is stopped).
    virtual bool renderAtTime(double time, const ov::foundation::Dictionary& arguments) = 0;
    virtual bool setValueForInputKey(const ov::foundation::Value& value, std::string_view key) = 0;
    // Null for no such input.
    virtual ov::foundation::Value valueForInputKey(std::string_view key) const = 0;
    virtual const ov::foundation::Value& valueForOutputKey(std::string_view key) = 0;
    // The root patch's user information.
    virtual ov::foundation::Dictionary& userInfo() = 0;
    // "node \"ID\": message" for each node error standing after the latest
    // render (a shader that did not compile, a script that failed).
    virtual std::vector<std::string> errors() const { return {}; }
};

// Makes a renderer for the context and composition. May throw (a colour
// space the renderer cannot use); returns null when it cannot make one.
using RendererFactory = std::function<std::unique_ptr<FrameRenderer>(
    ov::platform::OpenGLContext& context, const ov::platform::OpenGLPixelFormat& pixelFormat,
    const ov::composition::ColorSpace* colorSpace, std::shared_ptr<ov::composition::Composition> composition)>;

// The engine's renderer.
RendererFactory engineRendererFactory();
