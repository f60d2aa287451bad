#!/usr/bin/env bash
# The gfor programs against what bounds them, on PoCL's CPU device, from one
# oclbench run: its summary holds each target beside its figure (time ratios
# gforNBody / oclNBody -n 8192 and gforMatMul / one af::matmul; cold starts;
# median peak resident set above oclNBody's), then the host-cost benchmark
# (scripts/bench-hostcost.sh) into the same summary. Prints the summary's three
# target tables again at the end. Never fails on a missed target.
#
#   scripts/bench-gfor.sh [build dir]    (default build/; RUNS=5 timed runs)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$PWD/${1:-build}
export OCL_ICD_VENDORS=$build/vendors/pocl

out=results/$(date -u +%Y%m%dT%H%M%SZ)-$(hostname)-gfor
"$build/bin/oclbench" run --filter '^(oclNBody|gforNBody|gforMatMul|gforMatMulBlas)$' \
  --repetitions "${RUNS:-5}" --no-verify --output "$out" || true

[ -f "$out/summary.md" ] || exit 0
bash scripts/bench-hostcost.sh "${1:-build}" "$out" || true

# The tables that start "| ratio of medians", "| measure" and "| host cost per
# operation", each to its end.
echo
sed -n '/^| \(ratio of medians\|measure\|host cost per operation\) |/,/^$/p' "$out/summary.md"
