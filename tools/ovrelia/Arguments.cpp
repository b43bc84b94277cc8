/*
 * Turns a subcommand's argument list into positional words and declared flags, and parses flag
 * values strictly as numbers. parseArguments walks the list once: anything not starting with '-',
 * a lone '-', and everything after "--" is positional; -h or --help only sets help; any other flag
 * must match a FlagSpec and takes its value after '=' (for "--" names only) or from the next
 * argument. Errors are UsageError. Arguments::last later reads back the final value given.
 */
#include "tools/ovrelia/Arguments.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace ov::tool {

std::optional<std::string> Arguments::last(std::initializer_list<std::string_view> names) const {
    // Walks from the end, so with aliases such as {"-o", "--output"} the later of "-o a --output
    // b" wins and gives "b".
    for (auto it = flags.rbegin(); it != flags.rend(); ++it) {
        for (auto name : names) {
            if (it->name == name) return it->value;
        }
    }
    return std::nullopt;
}

Arguments parseArguments(std::span<const std::string> args, std::span<const FlagSpec> specs) {
    Arguments out;
    bool flagsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (flagsEnded || arg.size() < 2 || arg[0] != '-') {
            out.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            flagsEnded = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            out.help = true;
            continue;
        }
        std::string name = arg, value;
        bool inlineValue = false;
        // Only "--name=value" splits at '='; "-o=x" keeps its whole text as the name and so fails
        // as an unknown option.
        if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        const FlagSpec* declared = nullptr;  // last match wins
        for (const auto& s : specs) {
            if (s.name == name) declared = &s;
        }
        if (!declared) throw UsageError("unknown option " + name);
        if (declared->takesValue && !inlineValue) {
            if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
            value = args[++i];
        } else if (!declared->takesValue && inlineValue) {
            throw UsageError(name + " takes no value");
        }
        out.flags.push_back({std::move(name), std::move(value)});
    }
    return out;
}

std::optional<long long> parseInteger(std::string_view text) {
    std::string s(text);
    // Leading whitespace is refused because strtoll and strtod would skip it, so " 5" is not a
    // number here.
    if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return std::nullopt;
    return v;
}

std::optional<double> parseReal(std::string_view text) {
    std::string s(text);
    if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(s.c_str(), &end);
    // end must reach the terminator, so "5x" fails; errno catches out-of-range values and isfinite
    // refuses "inf" and "nan", which strtod accepts.
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace ov::tool
