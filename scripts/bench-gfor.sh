#!/usr/bin/env bash
# The gfor programs against what bounds them, on PoCL's CPU device, from one
# oclbench run: its summary holds each target beside its figure (time ratios
# gforNBody / oclNBody -n 8192 and gforMatMul / one af::matmul; cold starts;
# median peak resident set above oclNBody's). Prints the summary's two target
# tables again at the end. Never fails on a missed target.
#
#   scripts/bench-gfor.sh [build dir]    (default build/; RUNS=5 timed runs)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$PWD/${1:-build}
export OCL_ICD_VENDORS=$build/vendors/pocl

out=results/$(date -u +%Y%m%dT%H%M%SZ)-$(hostname)-gfor
"$build/bin/oclbench" run --filter '^(oclNBody|gforNBody|gforMatMul|gforMatMulBlas)$' \
  --repetitions "${RUNS:-5}" --no-verify --output "$out" || true

# The tables that start "| ratio of medians" and "| measure", each to its end.
[ -f "$out/summary.md" ] || exit 0
echo
sed -n '/^| \(ratio of medians\|measure\) |/,/^$/p' "$out/summary.md"
