#!/usr/bin/env bash
# The main job: installs what is missing, builds, measures PoCL's CPU device's
# ceilings with clpeak, then runs the suite with oclbench on it (five timed
# runs per program after a warm-up, interleaved in rounds of a shuffled order
# so that a burst of load spreads over the cases, results verified) and prints
# its summary table, each case's GFLOP/s and share of its ceiling, the gfor
# ratios with their targets, and the paths of the files and pictures it wrote; then the
# host-cost benchmark (scripts/bench-hostcost.sh), whose table joins the
# run's summary.md, and last the path of the run's report page. Extra arguments go to `oclbench run` (for example --output
# DIR, --output-root DIR or --filter REGEX). The exit status is the run's, else the host cost's.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh

# The run's directory: --output's, else the runner's own default (under
# --output-root's directory, results/ without), named here.
out=
root=results
previous=
for argument in "$@"; do
  if [ "$previous" = --output ]; then out=$argument; fi
  if [ "$previous" = --output-root ]; then root=$argument; fi
  case $argument in
    --output=*) out=${argument#--output=} ;;
    --output-root=*) root=${argument#--output-root=} ;;
  esac
  previous=$argument
done
if [ -z "$out" ]; then
  out=$root/$(date -u +%Y%m%dT%H%M%SZ)-$(hostname)
  set -- --output "$out" "$@"
fi

# PoCL alone, whatever else is installed. oclKNearest2 is the 32-bit program on
# the i386 PoCL that setup.sh unpacks (its row), oclKNearest2_64 its 64-bit twin.
export OCL_ICD_VENDORS=$PWD/build/vendors/pocl
status=0
build/bin/oclbench run --peaks --interleave "$@" || status=$?
# A usage error (2) ran nothing and wrote no summary.
if [ "$status" -eq 2 ] || [ ! -f "$out/summary.md" ]; then exit "$status"; fi
hostcost=0
bash scripts/bench-hostcost.sh build "$out" || hostcost=$?
if [ -f "$out/report.html" ]; then echo "The report page: $out/report.html"; fi
exit $((status != 0 ? status : hostcost))
