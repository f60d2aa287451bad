#!/usr/bin/env bash
# The main job: installs what is missing, builds, measures PoCL's CPU device's
# ceilings with clpeak, then runs the suite with oclbench on it (five timed
# runs per program after a warm-up, interleaved in rounds of a shuffled order
# so that a burst of load spreads over the cases, results verified) and prints its summary
# table, each case's GFLOP/s and share of its ceiling, the gfor ratios with
# their targets, and the paths of the files and pictures it wrote. Extra
# arguments go to `oclbench run` (for example --output DIR or --filter REGEX).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh

# PoCL alone, whatever else is installed. oclKNearest2 is the 32-bit program on
# the i386 PoCL that setup.sh unpacks (its row), oclKNearest2_64 its 64-bit twin.
export OCL_ICD_VENDORS=$PWD/build/vendors/pocl
exec build/bin/oclbench run --peaks --interleave "$@"
