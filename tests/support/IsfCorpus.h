#pragma once

// The ISF corpus: shaders written elsewhere that the engine must run. It is
// not part of the repository; tests that need it skip without it.

#include <string>
#include <vector>

namespace ov::test {

// $OV_ISF_CORPUS when set, else ../shared/isf-corpus beside the checkout;
// empty when that folder does not exist.
std::string isfCorpusFolder();

// The ".fs" files of the corpus, sorted; none without it.
std::vector<std::string> isfCorpusShaders();

// What a test that skips for want of the corpus says.
std::string isfCorpusMissing();

}  // namespace ov::test
