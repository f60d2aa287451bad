#!/usr/bin/env bash
# The host instructions of each step shape's issuing loop (arraylibHostCost
# under callgrind): one run a shape, one counted pass of STEPS (8192) steps
# after the untimed one, the issuing thread's instructions alone, collected
# from the loop's start to its end. Writes DIR/<shape>.json (the run's
# Google Benchmark JSON), DIR/<shape>.callgrind (callgrind's counts) and
# DIR/<shape>.log (its output);
# hostcost_summary.py HOSTCOST.json DIR puts instructions an operation into
# the table.
#
#   scripts/bench-hostcost-instructions.sh BUILD_DIR DIR [benchmark flags...]
#   (--benchmark_filter=REGEX picks the shapes, as for the timed runs)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "$1" && pwd)
out=$2
shift 2
export OCL_ICD_VENDORS=${OCL_ICD_VENDORS:-$build/vendors/pocl}
program=$build/bin/arraylibHostCost
mkdir -p "$out"

filter=.
for flag in "$@"; do
  case $flag in --benchmark_filter=*) filter=${flag#--benchmark_filter=} ;; esac
done
mapfile -t shapes < <("$program" --benchmark_list_tests --benchmark_filter="$filter" |
  sed -n 's|^HostCost/\([^/]*\)/.*|\1|p')

status=0
for shape in "${shapes[@]}"; do
  rm -f "$out/$shape".callgrind*
  # The device's threads run beside the loop: each thread's counts go to a
  # file of its own, and the issuing thread is the first.
  if ! valgrind --tool=callgrind --collect-atstart=no --separate-threads=yes \
    --callgrind-out-file="$out/$shape.callgrind" -q \
    "$program" --steps="${STEPS:-8192}" --benchmark_filter="^HostCost/$shape/" \
    --benchmark_repetitions=1 --benchmark_min_time=0.001 \
    --benchmark_out="$out/$shape.json" --benchmark_out_format=json >"$out/$shape.log" 2>&1; then
    echo "bench-hostcost-instructions: $shape failed under callgrind (see $out/$shape.log)" >&2
    status=1
  fi
  issuing=$(ls "$out/$shape".callgrind-* 2>/dev/null | sort | head -n 1)
  if [ -n "$issuing" ]; then mv "$issuing" "$out/$shape.callgrind"; fi
  rm -f "$out/$shape".callgrind-*
done
exit "$status"
