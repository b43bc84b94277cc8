/*
 * Provides filesystem and process helpers for tests: self-removing temporary folders, whole-file
 * text I/O, sorted folder listings, and running a program to capture its status and output.
 */
#include "support/TestSupport.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ov::test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR falls back to /tmp.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/ov-test-XXXXXX";
    // mkdtemp fills in the XXXXXX inside the buffer itself, so the pattern becomes the created
    // path.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ec);
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

std::string readText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") out.push_back(n);
        }
        ::closedir(d);
    }
    // Sorting makes the listing independent of readdir's order.
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

// Reads until end of file or an error, then closes the descriptor.
std::string drain(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv) {
    // Output goes to files, not pipes, so a chatty child can never block.
    char outName[] = "/tmp/ov-cmd-out-XXXXXX", errName[] = "/tmp/ov-cmd-err-XXXXXX";
    int outFd = ::mkstemp(outName), errFd = ::mkstemp(errName);
    ::unlink(outName);
    ::unlink(errName);
    pid_t pid = ::fork();
    // In the child, execv does no PATH search, so argv[0] must be a path; 127 reports a failed
    // exec.
    if (pid == 0) {
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::lseek(outFd, 0, SEEK_SET);
    ::lseek(errFd, 0, SEEK_SET);
    CommandResult r;
    // Any exit other than a normal one, such as a signal, gives -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = drain(outFd);
    r.err = drain(errFd);
    return r;
}

}  // namespace ov::test
