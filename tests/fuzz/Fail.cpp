/*
 * Prints the broken invariant to stderr, then aborts like a crash.
 */
#include <cstdio>
#include <cstdlib>

#include "fuzz/FuzzTarget.h"

namespace ov::fuzz {

void fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

}  // namespace ov::fuzz
