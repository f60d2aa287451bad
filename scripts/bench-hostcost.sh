#!/usr/bin/env bash
# The host's cost per operation of repeated array steps (arraylibHostCost) on
# PoCL's CPU device: REPETITIONS (5) runs of each step shape, Google
# Benchmark's JSON of them in DIR/hostcost.json, and their table beside the
# target, printed and appended to DIR/summary.md where the directory has one
# (the main job's). Unless INSTRUCTIONS=0, each shape's issuing loop also runs
# under callgrind (bench-hostcost-instructions.sh, into DIR/instructions/)
# and the table gives its host instructions an operation. Never fails on a
# missed target; exit status 1 when a shape fails (a library error or a
# wrong result).
#
#   scripts/bench-hostcost.sh [build dir] [DIR] [benchmark flags...]
#   (default build/ and results/<UTC date-time>-<host>-hostcost/; the flags,
#   such as --benchmark_filter=REGEX, go to the program)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
out=${2:-results/$(date -u +%Y%m%dT%H%M%SZ)-$(hostname)-hostcost}
shift $(($# < 2 ? $# : 2))
export OCL_ICD_VENDORS=${OCL_ICD_VENDORS:-$build/vendors/pocl}
mkdir -p "$out"

status=0
"$build/bin/arraylibHostCost" --benchmark_repetitions="${REPETITIONS:-5}" \
  --benchmark_display_aggregates_only=true \
  --benchmark_out="$out/hostcost.json" --benchmark_out_format=json "$@" || status=$?
counts=()
if [ "${INSTRUCTIONS:-1}" != 0 ]; then
  bash scripts/bench-hostcost-instructions.sh "$build" "$out/instructions" "$@" || status=$?
  counts=("$out/instructions")
fi
table=$(/usr/bin/python3 "$build/bin/hostcost_summary.py" "$out/hostcost.json" "${counts[@]}")
printf '\n%s\n' "$table"
if [ -f "$out/summary.md" ]; then printf '\n%s\n' "$table" >>"$out/summary.md"; fi
echo "Wrote $out/hostcost.json"
exit "$status"
