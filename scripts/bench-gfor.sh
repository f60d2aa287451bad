#!/usr/bin/env bash
# Speed and memory of the gfor programs on PoCL's CPU device, against what
# bounds them: oclNBody -n 8192 for gforNBody; the device's read bandwidth and
# one library matmul (CLBlast) for gforMatMul; oclNBody's peak resident set as
# the footprint of the OpenCL runtime itself. Prints medians of several process
# runs and the ratios with their targets; never fails on a missed target.
#
#   scripts/bench-gfor.sh [build dir]    (default build/; RUNS=5, MATMUL_RUNS=3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$PWD/${1:-build}
bin=$build/bin
runs=${RUNS:-5}
matmul_runs=${MATMUL_RUNS:-3}

# One device: PoCL alone, so that it is the array library's device 0 too.
export OCL_ICD_VENDORS=$build/vendors/pocl
export OCLBENCH_PLATFORM=0 OCLBENCH_DEVICE_TYPE=cpu
unset AF_OPENCL_DEFAULT_DEVICE AF_OPENCL_DEVICE_TYPE

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# measure <case> <count> <sed script printing the figure> <program> [args...]
# Runs the program <count> times in a scratch directory and keeps the medians
# of the figure and of the peak resident set (KiB) in value[<case>] and
# rss[<case>]; the outputs stay in $work/<case>.out for other figures.
declare -A value rss
measure() {
  local name=$1 count=$2 pattern=$3 program=$4
  shift 4
  local sets=() r
  for ((r = 0; r < count; r++)); do
    if ! (cd "$work" && /usr/bin/time -v -o "$work/time" "$bin/$program" "$@" >"$work/out" 2>"$work/err"); then
      cat "$work/out" "$work/err"
      echo "$program failed" >&2
      exit 1
    fi
    cat "$work/out" >>"$work/$name.out"
    sets+=("$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/time")")
  done
  value[$name]=$(figure "$name" "$pattern")
  rss[$name]=$(median "${sets[@]}")
  echo "$name: $(sed -n "$pattern" "$work/$name.out" | tr '\n' ' ')-> median ${value[$name]};" \
    "peak RSS median $((rss[$name] / 1024)) MiB"
}
# figure <case> <sed script>: the median of a figure over the runs of a case.
figure() {
  # shellcheck disable=SC2046
  median $(sed -n "$2" "$work/$1.out")
}

time_line='s/^Average time : \(.*\) seconds$/\1/p'
echo "== gfor benchmark on $(cd "$work" && "$bin/oclNBody" -n 16 | sed -n 's/^\$Devicename //p'), $runs runs each ($matmul_runs for the 4096 products)"
measure oclNBody "$runs" 's/^\$Time //p' oclNBody -n 8192
measure gforNBody "$runs" "$time_line" gforNBody
# One more run with empty kernel caches (PoCL's and the array library's): what
# the first run on a fresh machine pays for its kernel builds.
cold_nbody=$(cd "$work" && POCL_CACHE_DIR=$work/cold/pocl AF_JIT_KERNEL_CACHE_DIRECTORY=$work/cold/af \
  "$bin/gforNBody" | sed -n "$time_line")
echo "gforNBody with empty kernel caches: $cold_nbody"
measure readBandwidth "$runs" 's/^Read bandwidth : \(.*\) GB\/s$/\1/p' gforReadBandwidth
measure gforMatMul "$matmul_runs" "$time_line" gforMatMul
measure matmul "$matmul_runs" 's/^Matmul time : \(.*\) seconds$/\1/p' gforMatMulBlas

# verdict <figure> <target>: "met" or "missed by" how many times the target.
verdict() { awk -v f="$1" -v t="$2" 'BEGIN { if (f <= t) print "met"; else printf "MISSED (%.2f x the target)\n", f / t }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3g", a / b }'; }

# Each of the 4096 passes reads the transposed A whole: 4096 x 64 MiB.
read_seconds=$(awk -v bw="${value[readBandwidth]}" 'BEGIN { printf "%.4g", 4096 * 67108864 / (bw * 1e9) }')
nbody_ratio=$(ratio "${value[gforNBody]}" "${value[oclNBody]}")
matmul_ratio=$(ratio "${value[gforMatMul]}" "$read_seconds")
blas_ratio=$(ratio "${value[gforMatMul]}" "${value[matmul]}")
nbody_extra=$(((rss[gforNBody] - rss[oclNBody]) / 1024))
matmul_extra=$(((rss[gforMatMul] - rss[oclNBody]) / 1024))

echo
echo "== gfor summary"
printf '%-44s %-12s %-10s %s\n' measure figure target verdict
printf '%-44s %-12s %-10s %s\n' "gforNBody / oclNBody -n 8192 (time)" "$nbody_ratio" "<= 2" "$(verdict "$nbody_ratio" 2)"
printf '%-44s %-12s %-10s %s\n' "gforMatMul / reading 4096 x 64 MiB (time)" "$matmul_ratio" "<= 1.5" "$(verdict "$matmul_ratio" 1.5)"
printf '%-44s %-12s %-10s %s\n' "gforMatMul / one af::matmul (time)" "$blas_ratio" "-" "-"
printf '%-44s %-12s %-10s %s\n' "gforNBody peak RSS above oclNBody (MiB)" "$nbody_extra" "<= 50" "$(verdict "$nbody_extra" 50)"
printf '%-44s %-12s %-10s %s\n' "gforMatMul peak RSS above oclNBody (MiB)" "$matmul_extra" "<= 520" "$(verdict "$matmul_extra" 520)"
echo "figures (s): oclNBody ${value[oclNBody]}, gforNBody ${value[gforNBody]} (empty caches $cold_nbody), gforMatMul ${value[gforMatMul]}," \
  "read time $read_seconds at ${value[readBandwidth]} GB/s, af::matmul ${value[matmul]} (first call $(figure matmul 's/^First matmul : \(.*\) seconds$/\1/p'));" \
  "oclNBody peak RSS $((rss[oclNBody] / 1024)) MiB"
