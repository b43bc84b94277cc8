#!/usr/bin/env bash
# The whole test suite: installs what it needs, builds, runs the unit and
# tool tests, then again under AddressSanitizer and UndefinedBehaviorSanitizer,
# the threaded suites under ThreadSanitizer, and each fuzz target briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

# The clean systems the portability tests run bundles on, built once per
# machine (a few minutes, mostly downloading) while the build runs; where
# they cannot be built, those tests skip and say why.
mkdir -p build
bash scripts/roots.sh bookworm trixie bullseye >build/roots.log 2>&1 &
roots=$!
bash scripts/build.sh build
wait "$roots" || true
(cd build && ctest --output-on-failure -j "$jobs")

# Debug, so assertions are checked too.
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DOV_SANITIZE=address,undefined -DOV_BUILD_BENCHMARKS=OFF
# The runtime's options and leak suppressions are built into every executable
# (cmake/SanitizerDefaults.cpp).
(cd build-asan && ctest --output-on-failure -j "$jobs")

# Where threads meet: the engine, the runner on the fake platform with the
# real display-link thread, the GTK backend and whole bundles (suppressions for libraries
# we cannot instrument: cmake/ThreadSanitizerDefaults.cpp).
bash scripts/build.sh build-tsan -DOV_SANITIZE=thread -DOV_BUILD_BENCHMARKS=OFF -- --target ov_engine_tests \
  ov_runner_tests ov_platform_tests ov_platform_drag_source ov_platform_fade_helper ov_bundle_tests
(cd build-tsan && ctest --output-on-failure -j "$jobs" -L threads)

# Each fuzz target for half a minute (bench/fuzz.sh runs them for long).
bash scripts/fuzz.sh 30
