/*
 * Locates the optional ISF shader corpus and lists its ".fs" files, reporting an empty folder path
 * when it is absent.
 */
#include "support/IsfCorpus.h"

#include <sys/stat.h>

#include <cstdlib>

#include "support/TestSupport.h"

namespace ov::test {

namespace {

std::string wantedFolder() {
    const char* named = std::getenv("OV_ISF_CORPUS");
    // An empty variable counts as unset.
    return named && *named ? named : OV_ISF_CORPUS_DEFAULT;
}

}  // namespace

std::string isfCorpusFolder() {
    std::string folder = wantedFolder();
    struct stat s {};
    // A missing path or a non-folder both yield an empty string, which callers treat as no corpus.
    return ::stat(folder.c_str(), &s) == 0 && S_ISDIR(s.st_mode) ? folder : std::string();
}

std::vector<std::string> isfCorpusShaders() {
    std::vector<std::string> out;
    std::string folder = isfCorpusFolder();
    if (folder.empty()) return out;
    for (const auto& name : folderEntries(folder)) {
        // The size check excludes a file named just ".fs", and folderEntries has already sorted
        // the names.
        if (name.size() > 3 && name.ends_with(".fs")) out.push_back(name);
    }
    return out;
}

std::string isfCorpusMissing() {
    return "no ISF corpus at " + wantedFolder() +
           ": put the shared folder beside the checkout (../shared/isf-corpus) or set OV_ISF_CORPUS to the corpus folder";
}

}  // namespace ov::test
