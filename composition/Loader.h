#pragma once

// Builds a patch tree from the "rootPatch" dictionary of a composition file
// (the format is described in docs/composition-format.md).

#include <memory>
#include <string>
#include <vector>

#include "composition/Macro.h"
#include "foundation/Value.h"

namespace ov::composition {

// The root macro, or null with every structural problem found in `errors`
// (each naming the node it concerns: "rootPatch/group/sprite: ...").
std::unique_ptr<MacroPatch> buildPatchTree(const foundation::Dictionary& rootPatch,
                                           const std::vector<std::string>& resourceFolders,
                                           std::vector<std::string>& errors);

}  // namespace ov::composition
