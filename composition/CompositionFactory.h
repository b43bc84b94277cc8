#pragma once

// What loading a payload needs from the composition engine.

#include <memory>
#include <string>

#include "foundation/Value.h"

namespace ov::composition {

class Composition;  // defined by the engine

class CompositionFactory {
public:
    virtual ~CompositionFactory() = default;

    // Main thread, before any composition is created. Loads the patch
    // plug-ins that sit directly in `folder`; failures are logged by the
    // engine and skipped.
    virtual void loadPlugInsInFolder(const std::string& folder) = 0;

    // Main thread. None for data that is not a valid composition (the engine
    // logs why). May throw; the caller treats that as an unusable payload.
    virtual std::shared_ptr<Composition> compositionWithData(const foundation::Data& data) = 0;
};

}  // namespace ov::composition
