#pragma once

// An ISF shader file as a composition of its own: what `ovrelia pack`,
// `render` and `check` make of a .fs file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "composition/Composition.h"

namespace ov::composition {

// Whether `path` names an ISF shader rather than a composition: a ".fs"
// file, or a file that begins with a comment (property lists never do).
bool isIsfFile(const std::string& path);

// An XML property list of a composition whose root patch holds one ISF node
// ("shader") drawing the shader at `path`. Its source, companion vertex
// shader and imported images are embedded in the node's settings, so the
// composition needs no other file; every input of the shader is published
// with its attributes (a filter's inputImage and a transition's startImage
// and endImage as image inputs). None with `error` set, naming the file.
std::optional<std::vector<std::uint8_t>> isfCompositionFromFile(const std::string& path, std::string* error);

// Loads the shader at `path` as that composition.
Composition::LoadReport loadIsfFile(const std::string& path);

}  // namespace ov::composition
