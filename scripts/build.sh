#!/usr/bin/env bash
# Configures and builds into build/ (incremental on reruns). Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DOCLBENCH_WERROR=ON "$@" >/dev/null
cmake --build build -j "$(nproc)"
