// Runs a fuzz target over kept inputs: each argument a file, or a folder
// whose regular files run in name order. A crash or a broken invariant ends
// the program abnormally; otherwise it prints how many inputs ran.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/Files.h"
#include "fuzz/FuzzTarget.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        if (fs::is_directory(argv[i], error)) {
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(argv[i]))
                if (entry.is_regular_file()) names.push_back(entry.path().string());
            std::sort(names.begin(), names.end());
            inputs.insert(inputs.end(), names.begin(), names.end());
        } else if (fs::is_regular_file(argv[i], error)) {
            inputs.emplace_back(argv[i]);
        } else {
            std::fprintf(stderr, "replay: %s is neither a file nor a folder\n", argv[i]);
            return 2;
        }
    }
    for (const auto& path : inputs) {
        std::string why;
        auto bytes = ov::foundation::readFile(path, &why);
        if (!bytes) {
            std::fprintf(stderr, "replay: %s\n", why.c_str());
            return 2;
        }
        std::fprintf(stderr, "replay: %s\n", path.c_str());
        LLVMFuzzerTestOneInput(bytes->data(), bytes->size());
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
