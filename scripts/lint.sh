#!/usr/bin/env bash
# The tree's formatting and static analysis: clang-format (.clang-format) on
# every C++ file, then clang-tidy (.clang-tidy) over a build's compile
# commands. `scripts/lint.sh --format` checks the formatting only (seconds;
# the test command runs it).
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files '*.cpp' '*.hpp' '*.h')
echo "== clang-format: ${#sources[@]} files"
# In batches over every core: one clang-format over the whole tree is most of
# the check's time.
printf '%s\0' "${sources[@]}" | xargs -0 -n 32 -P "$(nproc)" clang-format --dry-run --Werror
[ "${1:-}" = --format ] && exit 0

build=build-lint
cmake -S . -B "$build" -DOCLBENCH_TESTS=ON -DOCLBENCH_TEST_UNITY_BUILD=OFF \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
# The one generated header must exist before clang-tidy reads the commands.
cmake --build "$build" --target oclbench_git_info >/dev/null
echo "== clang-tidy"
run-clang-tidy -p "$build" -j "$(nproc)" -quiet
