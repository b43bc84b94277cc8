// The author's tool: packs compositions into application bundles.

#include <iostream>
#include <string>
#include <vector>

#include "tools/ovrelia/Arguments.h"
#include "tools/ovrelia/Commands.h"

namespace {

// One subcommand: the name matched against the first argument, the function that runs it and
// returns the exit status, and its line in the usage text.
struct Command {
    std::string_view name;
    int (*run)(std::span<const std::string>, std::ostream&);
    std::string_view summary;
};

constexpr Command kCommands[] = {
    {"pack", ov::tool::pack, "pack a composition into an application bundle"},
    {"unpack", ov::tool::unpack, "show a bundle's options and unscramble its composition"},
    {"render", ov::tool::render, "render a composition at a time to a PNG (played from 0), without a display"},
    {"play", ov::tool::play, "play a composition or ISF shader in a window, reloading it on every save"},
    {"check", ov::tool::check, "load a composition, compile its shaders, list its ports and errors"},
    {"classes", ov::tool::classes, "list the patch classes, or one class's ports"},
};

void printUsage(std::ostream& out) {
    out << "usage: ovrelia COMMAND [ARGS]\n\ncommands:\n";
    // Pads each name to 10 columns; for example, "unpack" gets 4 spaces. The width is an unsigned
    // subtraction, so names must stay within 10 characters.
    for (const auto& c : kCommands) out << "  " << c.name << std::string(10 - c.name.size(), ' ') << c.summary << "\n";
    out << "\n'ovrelia COMMAND --help' describes a command.\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // With no arguments, the usage goes to stderr with exit status 2. An explicit help request
    // sends it to stdout with status 0.
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        printUsage(args.empty() ? std::cerr : std::cout);
        return args.empty() ? 2 : 0;
    }
    for (const auto& c : kCommands) {
        if (args[0] != c.name) continue;
        std::string prefix = "ovrelia " + std::string(c.name) + ": ";
        try {
            // The command name is dropped from the arguments; the command's return value becomes
            // the exit status.
            return c.run(std::span(args).subspan(1), std::cout);
        } catch (const ov::tool::UsageError& e) {
            std::cerr << prefix << e.what() << " (see 'ovrelia " << c.name << " --help')\n";
            return 2;
        } catch (const std::exception& e) {
            std::cerr << prefix << e.what() << "\n";
            return 1;
        }
    }
    // No table entry matched the first argument.
    std::cerr << "ovrelia: unknown command '" << args[0] << "' (see 'ovrelia --help')\n";
    return 2;
}
