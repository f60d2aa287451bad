#!/usr/bin/env bash
# The test command: installs what is missing, builds with warnings as errors,
# runs every test, then runs the host-code tests again under AddressSanitizer
# and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

bash scripts/build.sh -DOCLBENCH_TESTS=ON
cmake -S . -B build-sanitize -DOCLBENCH_WERROR=ON -DOCLBENCH_TESTS=ON -DOCLBENCH_SANITIZE=ON \
  -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-sanitize -j "$jobs"

echo "== all tests"
ctest --test-dir build --output-on-failure -j "$jobs"
echo "== host-code tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# The programs handle a failed allocation themselves (reading a directory as a
# kernel file asks for an impossible size): let malloc return null there.
ASAN_OPTIONS=allocator_may_return_null=1 \
  ctest --test-dir build-sanitize -L host --output-on-failure -j "$jobs"
