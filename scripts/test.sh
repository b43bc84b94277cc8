#!/usr/bin/env bash
# The whole test suite: installs what it needs, builds, runs the unit and
# tool tests, then again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

bash scripts/build.sh build
(cd build && ctest --output-on-failure -j "$jobs")

# Debug, so assertions are checked too.
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DOV_SANITIZE=address,undefined -DOV_BUILD_BENCHMARKS=OFF
# The runtime's options and leak suppressions are built into every executable
# (cmake/SanitizerDefaults.cpp).
(cd build-asan && ctest --output-on-failure -j "$jobs")
