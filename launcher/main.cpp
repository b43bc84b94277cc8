// AppRun: checks that this system has what the bundle does not carry (the C
// library, the C++ runtime, GTK 3, the GL drivers), then becomes the runner.
// A missing library otherwise ends in the loader's message, which names a
// file but not what to install. Linked statically, so it runs where the C
// library is too old for the runner.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Elf.h"

namespace {

using ov::foundation::ElfKind;
using ov::foundation::LibrarySearch;
using ov::foundation::readElf;

struct Need {
    std::string soname, what, install;
    std::vector<std::string> versions;
    bool optional = false;  // only plug-ins need it, and the runner skips those that do not load
};

struct Requirements {
    std::string name, executable, interpreter;
    std::vector<Need> needs;
};

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = line.find(separator, start);
        out.push_back(line.substr(start, end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

// A regular file of at most 64 KiB (pack writes a few): never a pipe or a device.
bool readWhole(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= 65536;
    char buffer[4096];
    ssize_t n = 0;
    while (ok && ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))) {
        if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
        ok = out.size() <= 65536;
    }
    ::close(fd);
    return ok && n == 0;
}

// Lines of tab-separated fields; see the tool's BundleWriter.
bool parse(const std::string& text, Requirements& r) {
    for (const auto& line : split(text, '\n')) {
        if (line.empty() || line[0] == '#') continue;
        auto fields = split(line, '\t');
        if (fields[0] == "name" && fields.size() == 2) r.name = fields[1];
        else if (fields[0] == "exec" && fields.size() == 2) r.executable = fields[1];
        else if (fields[0] == "interpreter" && fields.size() == 2) r.interpreter = fields[1];
        else if ((fields[0] == "needs" || fields[0] == "wants") && fields.size() == 5) {
            Need need{fields[1], fields[2], fields[3], {}, fields[0] == "wants"};
            for (auto& v : split(fields[4], ' ')) {
                if (!v.empty()) need.versions.push_back(v);
            }
            r.needs.push_back(std::move(need));
        }
    }
    return !r.executable.empty() && r.executable.find('/') == std::string::npos;
}

void say(std::string line) {
    line += '\n';
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

[[noreturn]] void refuse(const std::string& name, const std::string& message) {
    say((name.empty() ? "AppRun" : name) + " cannot start: " + message);
    std::_Exit(127);
}

// What this system lacks of `need`, or "".
std::string lack(const Need& need, const LibrarySearch& search) {
    auto path = search.find(need.soname, {}, {});
    if (!path) return need.soname + " (" + need.what + ") is not installed: " + need.install;
    if (need.versions.empty()) return "";
    auto library = readElf(*path);
    if (!library) return "";  // the loader will say what is wrong with it
    for (const auto& version : need.versions) {
        auto& defined = library->versionDefinitions;
        if (std::find(defined.begin(), defined.end(), version) != defined.end()) continue;
        std::string family = version.substr(0, version.find('_') + 1);
        std::string newest = ov::foundation::newestVersion(defined, family);
        return need.soname + " (" + need.what + ") is older than it needs: it lacks " + version +
               (newest.empty() ? "" : " (the newest here is " + newest + ")") + "; " + need.install;
    }
    return "";
}

// The first thing this system lacks that the runner needs, or "". What only
// plug-ins need is said and passed over.
std::string firstProblem(const Requirements& r, const ElfKind& runner) {
    if (!r.interpreter.empty() && ::access(r.interpreter.c_str(), X_OK) != 0)
        return "this system has no " + r.interpreter +
               " (the GNU C library's loader): it runs on GNU/Linux systems of the machine it was packed for";
    const char* libraryPath = ::getenv("LD_LIBRARY_PATH");
    LibrarySearch search(runner.is64, runner.machine, libraryPath ? libraryPath : "");
    for (const auto& need : r.needs) {
        std::string problem = lack(need, search);
        if (problem.empty()) continue;
        if (!need.optional) return problem;
        say(r.name + ": a plug-in will not load: " + problem);
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) refuse("", "cannot find where it is (/proc/self/exe)");
    self[n] = '\0';
    std::string linuxFolder = folderOf(self) + "/Contents/Linux";

    std::string text;
    Requirements r;
    if (!readWhole(linuxFolder + "/requirements", text) || !parse(text, r))
        refuse("", "its bundle is incomplete (" + linuxFolder + "/requirements is missing or damaged)");
    std::string runnerPath = linuxFolder + "/" + r.executable;
    auto runner = ov::foundation::readElfKind(runnerPath);
    if (!runner) refuse(r.name, "its bundle is incomplete (" + runnerPath + " is missing or not a program)");
    std::string problem = firstProblem(r, *runner);
    if (!problem.empty()) refuse(r.name, problem);

    std::vector<char*> args{runnerPath.data()};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(runnerPath.c_str(), args.data());
    refuse(r.name, "cannot run " + runnerPath + ": " + std::strerror(errno));
}
