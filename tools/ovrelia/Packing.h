#pragma once

// What `pack` and `play` share: the options table as flags, and a
// composition file made into a payload with those options.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Value.h"
#include "tools/ovrelia/Arguments.h"

namespace ov::tool {

inline constexpr std::string_view kRunnerName = "ovrelia-runner";
inline constexpr std::string_view kLauncherName = "ovrelia-launcher";

// --width N, --resizable and --no-resizable, ... one per option.
std::vector<FlagSpec> optionFlags();
void printOptionHelp(std::ostream& out);
// The options the flags in `a` set, checked; throws UsageError.
foundation::Dictionary optionsFromFlags(const Arguments& a);

struct PackedComposition {
    foundation::Dictionary root;        // the composition with the options among its keys
    std::vector<std::uint8_t> payload;  // scrambled
    std::string name;                   // the application name
};
// A composition file or an ISF shader with `options`; throws ToolError.
PackedComposition packedComposition(const std::string& source, const foundation::Dictionary& options);

// The runner and the plug-in folder built beside this tool, when there.
std::optional<std::string> runnerBesideTool();
std::optional<std::string> plugInsBesideTool();
std::optional<std::string> launcherBesideTool();

}  // namespace ov::tool
