#pragma once

// Command-line parsing and error reporting shared by the subcommands.

#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ov::tool {

// A bad invocation: printed with the usage hint, exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A failure while doing the work: printed as one line, exit status 1.
struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct FlagSpec {
    std::string name;  // "--width", "-o"
    bool takesValue;
};

struct Flag {
    std::string name;
    std::string value;  // empty for flags without a value
};

struct Arguments {
    std::vector<std::string> positional;
    std::vector<Flag> flags;  // in command-line order
    bool help = false;        // -h or --help was given

    // The last value given under any of `names` (aliases of one flag).
    std::optional<std::string> last(std::initializer_list<std::string_view> names) const;
};

// Accepts "--name value", "--name=value" and "-o value"; "--" ends the flags.
Arguments parseArguments(std::span<const std::string> args, std::span<const FlagSpec> specs);

// Strict number parsing for flag values: the whole text must be the number.
std::optional<long long> parseInteger(std::string_view text);
std::optional<double> parseReal(std::string_view text);

}  // namespace ov::tool
