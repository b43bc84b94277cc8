#pragma once

#include <ostream>
#include <span>
#include <string>

namespace ov::tool {

// Each subcommand takes the arguments after its name and returns the exit
// status: 0 done, 1 failed, 2 bad invocation. It throws UsageError or
// ToolError for the caller to print.
int pack(std::span<const std::string> args, std::ostream& out);
int unpack(std::span<const std::string> args, std::ostream& out);
int render(std::span<const std::string> args, std::ostream& out);
int check(std::span<const std::string> args, std::ostream& out);
int play(std::span<const std::string> args, std::ostream& out);
int classes(std::span<const std::string> args, std::ostream& out);

}  // namespace ov::tool
