#!/usr/bin/env bash
# The main job: installs what is missing, builds, runs each benchmark of the
# suite once on PoCL's CPU device and prints a summary table.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh

bin=$PWD/build/bin
# PoCL alone, as platform 0, with its CPU device, whatever else is installed.
export OCL_ICD_VENDORS=$PWD/build/vendors/pocl
export OCLBENCH_PLATFORM=0 OCLBENCH_DEVICE_TYPE=cpu

# program|arguments
runs=(
  "oclNBody|-n 8192"
  "oclLaplace|-n 4096 -k 4"
  "oclKNearest|-n 4096 -k 16"
  "oclKNearest2_64|"
  "gforNBody|"
  "gforMatMul|"
  "gforGemv|"
)

summary=()
last_device="PoCL CPU device"
for run in "${runs[@]}"; do
  program=${run%%|*}
  args=${run#*|}
  echo "== $program $args"
  # Programs read their run-time files from the working directory: bin/.
  # shellcheck disable=SC2086
  output=$(cd "$bin" && ./"$program" $args) || { echo "$output"; echo "$program failed"; exit 1; }
  echo "$output"
  # "$Devicename <name>", or the array library's active device "[i] <platform>: <name>, <n> MB".
  device=$(sed -n -e 's/^\$Devicename //p' -e 's/^\[[0-9]*\] [^:]*: \(.*\), [0-9]* MB$/\1/p' \
               <<<"$output" | head -n 1)
  # oclKNearest2 and gforGemv name no device: they run on the one PoCL device too.
  device=${device:-$last_device}
  last_device=$device
  seconds=$(sed -n -e 's/^\$Time //p' -e 's/^Elapsed time=//p' \
                   -e 's/^Average time : \(.*\) seconds$/\1/p' <<<"$output" | head -n 1)
  summary+=("$program|$args|$device|$seconds")
done

echo
echo "== summary"
printf '%-16s %-16s %-36s %s\n' program arguments device "time (s)"
for row in "${summary[@]}"; do
  IFS='|' read -r program args device seconds <<<"$row"
  printf '%-16s %-16s %-36s %s\n' "$program" "$args" "$device" "$seconds"
done

# The gfor engine's speed and memory against what bounds them.
echo
bash scripts/bench-gfor.sh build
