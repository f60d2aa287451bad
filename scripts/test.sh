#!/usr/bin/env bash
# The test command: installs what is missing, checks the formatting, builds
# with warnings as errors and runs every test; then runs the host-code tests
# and the array library's in-process tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the latter under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
bash scripts/lint.sh --format

bash scripts/build.sh -DOCLBENCH_TESTS=ON
# The sanitizer builds' test cases run after the main build's, one at a time
# each: they use the kernels the same cases compiled there. These builds only
# run tests, so they compile as unity builds: a batch of sources instruments
# the headers' inline code once instead of once a file (a third less CPU).
# Line tables (-g1) are all a sanitizer's report reads (function, file and
# line of each frame): 7% less CPU than Debug's full -g.
sanitizer_build=(-DOCLBENCH_WERROR=ON -DOCLBENCH_TESTS=ON -DCMAKE_BUILD_TYPE=Debug
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
  -DCMAKE_UNITY_BUILD=ON -DOCLBENCH_TEST_CACHE_DIR="$PWD/build/test-caches")
cmake -S . -B build-sanitize "${sanitizer_build[@]}" -DOCLBENCH_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j "$jobs" --target sanitized_tests
cmake -S . -B build-tsan "${sanitizer_build[@]}" -DOCLBENCH_TSAN=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target arraylib_device_tests

echo "== all tests"
# One case more than cores: a case waiting on its child processes or files
# leaves a core idle otherwise (on 2 cores from empty caches: 555 s against 579 s).
ctest --test-dir build --output-on-failure -j "$((jobs + 1))"
echo "== host-code and in-process library tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# The programs handle a failed allocation themselves (reading a directory as a
# kernel file asks for an impossible size): let malloc return null there.
# The Python tests (label "script") run no compiled code and stay out.
ASAN_OPTIONS=allocator_may_return_null=1 \
  ctest --test-dir build-sanitize -L host -LE script --output-on-failure -j "$jobs"
# PoCL's worker threads still run when a test process exits, and
# LeakSanitizer's exit-time scan of them can crash ("Tracer caught signal 11"),
# so the in-process library tests run without the leak check.
ASAN_OPTIONS=detect_leaks=0 \
  ctest --test-dir build-sanitize -L device --output-on-failure -j "$jobs"
echo "== in-process library tests under ThreadSanitizer"
# Each of these processes sleeps a second at its exit (ThreadSanitizer's
# atexit_sleep_ms, which gives races with the exit time to show): twice as many
# at once as there are cores keep the cores busy meanwhile.
ctest --test-dir build-tsan -L device --output-on-failure -j "$((2 * jobs))"
