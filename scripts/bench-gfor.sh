#!/usr/bin/env bash
# The gfor programs against what bounds them, on PoCL's CPU device, from one
# oclbench run: its summary holds the time ratios (gforNBody / oclNBody -n 8192,
# gforMatMul / one af::matmul) with their targets; this adds the memory the
# array library costs above the OpenCL runtime itself (median peak resident
# set above oclNBody's). Never fails on a missed target.
#
#   scripts/bench-gfor.sh [build dir]    (default build/; RUNS=5 timed runs)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$PWD/${1:-build}
export OCL_ICD_VENDORS=$build/vendors/pocl

out=results/$(date -u +%Y%m%dT%H%M%SZ)-$(hostname)-gfor
"$build/bin/oclbench" run --filter '^(oclNBody|gforNBody|gforMatMul|gforMatMulBlas)$' \
  --repetitions "${RUNS:-5}" --no-verify --output "$out" || true

# Median peak resident set (MiB) of each program's timed runs, from results.csv.
awk -F, 'NR > 1 && $6 == "program" { print $2, $8 }' "$out/results.csv" | sort -k1,1 -k2,2n |
  awk '{ v[$1] = v[$1] " " $2; n[$1]++ }
       END {
         for (p in v) { split(substr(v[p], 2), s, " "); k = n[p]
           m[p] = (k % 2) ? s[(k + 1) / 2] : (s[k / 2] + s[k / 2 + 1]) / 2 }
         if (!("oclNBody" in m)) exit
         printf "\n| peak memory above oclNBody | MiB | target | verdict |\n|---|---:|---:|---|\n"
         split("gforNBody 50 gforMatMul 520", t, " ")
         for (i = 1; i < 5; i += 2) { p = t[i]; if (!(p in m)) continue
           d = (m[p] - m["oclNBody"]) / 1048576
           printf "| %s | %.0f | <= %s | %s |\n", p, d, t[i + 1], d <= t[i + 1] ? "met" : "missed" }
       }'
