#pragma once

#include <string>
#include <vector>

namespace ov::test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeText(const std::string& path, const std::string& text);
std::string readText(const std::string& path);

// Names in a folder, sorted, without "." and "..".
std::vector<std::string> folderEntries(const std::string& folder);

struct CommandResult {
    int status = -1;  // exit status, or -1 when killed by a signal
    std::string out, err;
};
// Runs argv[0] with the given arguments, without a shell.
CommandResult runCommand(const std::vector<std::string>& argv);

}  // namespace ov::test
