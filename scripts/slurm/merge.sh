#!/usr/bin/env bash
# The merge job of the suite's job array (submit.sh submits it after the
# array, afterany): SLURM's view of each task into tasks.json, then one page
# and one JUnit file for the whole job, and compare's verdicts against the
# baseline when there is one (compare.json, and its table in compare.md). A
# step that fails leaves the next to run; the exit status is the first
# failure's.
#
#   merge.sh SCRIPTS_DIR BIN JOB_DIR [BASELINE]
set -uo pipefail
scripts=$1
bin=$2
job_dir=$3
baseline=${4:-}
status=0
step() {
  "$@"
  local result=$?
  if [ "$result" -ne 0 ]; then
    echo "merge: '$*' ended with status $result" >&2
    [ "$status" -ne 0 ] || status=$result
  fi
}
step /usr/bin/python3 "$scripts/jobfiles.py" tasks "$job_dir"
step "$bin/oclbench" report "$job_dir" --page "$job_dir/report.html"
if [ -n "$baseline" ]; then
  step "$bin/oclbench" compare "$baseline" "$job_dir" --junit "$job_dir/junit.xml" \
    --json "$job_dir/compare.json" >"$job_dir/compare.md"
  cat "$job_dir/compare.md"
else
  step "$bin/oclbench" compare "$job_dir" --junit "$job_dir/junit.xml"
fi
exit "$status"
