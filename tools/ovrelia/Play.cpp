// ovrelia play: the runner on the author's own file, reloading it on save.
// The tool packs what the runner needs into a throwaway bundle and runs the
// runner built beside it on that bundle and the file.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include "composition/IsfComposition.h"
#include "foundation/Files.h"
#include "tools/ovrelia/BundleWriter.h"
#include "tools/ovrelia/Commands.h"
#include "tools/ovrelia/Packing.h"

namespace ov::tool {

using namespace ov::foundation;

namespace {

void printPlayHelp(std::ostream& out) {
    out << "usage: ovrelia play COMPOSITION|FILE.fs [--keep-time] [options]\n\n"
           "Plays a composition or an ISF shader in a window, as its packed application would,\n"
           "and reloads it within moments of a save of the file or of anything it loads (ISF\n"
           "imports, images), without closing the window. Inputs set in the parameter panel\n"
           "keep their values. A file that does not load or compile prints its errors and the\n"
           "last good version plays on until the next good save.\n\n"
           "  --keep-time              composition time goes on across reloads (default: from 0)\n";
    printOptionHelp(out);
}

pid_t runnerPid = 0;

void forward(int signal) {
    if (runnerPid > 0) ::kill(runnerPid, signal);
}

// Removes the throwaway bundle whatever way the command ends.
struct ScratchFolder {
    std::string path;
    ~ScratchFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

int play(std::span<const std::string> args, std::ostream& out) {
    std::vector<FlagSpec> flags = optionFlags();
    flags.push_back({"--keep-time", false});
    Arguments a = parseArguments(args, flags);
    if (a.help) {
        printPlayHelp(out);
        return 0;
    }
    if (a.positional.size() != 1) throw UsageError("expected one composition file");
    std::string source = absolutePath(a.positional[0]);
    bool keepTime = a.last({"--keep-time"}).has_value();
    auto runner = runnerBesideTool();
    if (!runner) throw ToolError("no " + std::string(kRunnerName) + " beside this tool");
    Dictionary options = optionsFromFlags(a);
    // What packing reads (the file, an ISF shader's imports) is what the
    // runner watches from the start: the bundle embeds it, so it never reads
    // those files itself.
    std::set<std::string> read;
    setReadObserver([&](const std::string& path) { read.insert(absolutePath(path)); });
    PackedComposition packed;
    try {
        packed = packedComposition(source, options);
    } catch (...) {
        setReadObserver({});
        throw;
    }
    setReadObserver({});

    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string pattern = joinPath(runtime && isDirectory(runtime) ? runtime : "/tmp", "ovrelia-play-XXXXXX");
    ScratchFolder scratch;
    if (!::mkdtemp(pattern.data())) throw ToolError("cannot make a folder for playing: " + pattern);
    scratch.path = pattern;
    BundleContents contents;
    contents.name = packed.name;
    contents.executableName = executableNameFor(packed.name);
    contents.identifier = "net.tarvex.ovrelia.play." + contents.executableName;
    contents.payload = std::move(packed.payload);
    if (auto plugIns = plugInsBesideTool()) contents.plugIns = *plugIns;
    std::string bundle = joinPath(scratch.path, contents.executableName);
    writeBundle(bundle, contents);

    std::vector<std::string> argv{*runner, "--play", source, "--bundle", bundle};
    if (keepTime) argv.push_back("--keep-time");
    for (const auto& path : read) argv.insert(argv.end(), {"--watch", path});
    std::vector<char*> cargv;
    for (auto& s : argv) cargv.push_back(s.data());
    cargv.push_back(nullptr);
    out.flush();
    pid_t child = ::fork();
    if (child < 0) throw ToolError("cannot start the runner: fork failed");
    if (child == 0) {
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    // Ctrl-C reaches the runner too, and a terminate is passed on: this
    // process outlives the runner to tidy up.
    runnerPid = child;
    struct sigaction ignore {}, pass {};
    ignore.sa_handler = SIG_IGN;
    pass.sa_handler = forward;
    struct sigaction oldInt {}, oldTerm {}, oldHup {};
    ::sigaction(SIGINT, &ignore, &oldInt);
    ::sigaction(SIGTERM, &pass, &oldTerm);
    ::sigaction(SIGHUP, &pass, &oldHup);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    runnerPid = 0;
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    ::sigaction(SIGHUP, &oldHup, nullptr);
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 127) throw ToolError("cannot run " + *runner);
        return WEXITSTATUS(status);
    }
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace ov::tool
