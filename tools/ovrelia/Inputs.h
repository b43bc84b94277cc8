#pragma once

// A composition's published inputs as the command line sets and lists them.

#include <string>

#include "foundation/Value.h"

namespace ov::tool {

// The value that `text` gives the input `key`, whose port attributes are
// `attributes`, for every port type:
//   boolean    true, false, yes, no, 1, 0
//   index      a number, or one of the input's menu labels
//   number     a number
//   string     any text
//   color      #rrggbb, #rrggbbaa or r,g,b[,a] with channels from 0 to 1
//   image      a PNG, JPEG or TIFF file
//   structure  x,y[,z[,w]] (points and vectors) or JSON
// Throws UsageError naming the key and the kind it expects; an image that
// cannot be read throws ToolError.
foundation::Value inputValueFromText(const std::string& key, const std::string& text,
                                     const foundation::Dictionary& attributes);

// "type number, from 0 to 1, default 0.5, menu 0 \"Off\" | 1 \"On\"" and any
// further attributes, for `check`.
std::string describeInput(const foundation::Dictionary& attributes);

// The same as a JSON object: key, name and every attribute (menu items as an
// array of labels).
foundation::Dictionary inputForJson(const std::string& key, const foundation::Dictionary& attributes);

}  // namespace ov::tool
