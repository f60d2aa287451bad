#!/usr/bin/env bash
# Submits the suite to SLURM as a job array, one `oclbench run` a task (a
# whole node each, or --gpus-per-task GPUs each), and a merge job that runs
# after every task has ended, however it ended (afterany): it writes the
# job's tasks.json, report.html and junit.xml (and compare's verdicts against
# --baseline). Everything lands in <output root>/<array job id>/; see
# docs/cluster.md.
#
#   scripts/slurm/submit.sh [options] [--] [oclbench run arguments...]
#
#   --partition NAME      the partition of every job (default: the cluster's default)
#   --nodes N             one task per node on N nodes (default: the partition's node count)
#   --tasks N             the array's task count (default: --nodes)
#   --gpus-per-task G     tasks of G GPUs each instead of whole nodes
#   --time LIMIT          each task's time limit, as sbatch takes it
#   --output-root DIR     where the job's directory goes (default: results)
#   --baseline PATH       a run's directory, results file or job directory to compare with
#   --bin DIR             the build's bin/ (default: build/bin of this checkout)
#   --sbatch-option OPT   one more sbatch option for every job (repeatable), e.g. --account=x
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
usage() {
  sed -n '/^#   scripts/,/^#   --sbatch-option/s/^# \{0,1\}//p' "$0"
  exit 0
}
fail() {
  echo "submit: $*" >&2
  exit 2
}

partition=
nodes=
tasks=
gpus_per_task=
time_limit=
output_root=results
baseline=
bin=$(cd "$here/../.." && pwd)/build/bin
sbatch_options=()
run_arguments=()
while [ $# -gt 0 ]; do
  # --option=value as --option value
  case $1 in
    --*=*)
      option=${1%%=*}
      value=${1#*=}
      shift
      set -- "$option" "$value" "$@"
      ;;
  esac
  case $1 in
    --partition | --nodes | --tasks | --gpus-per-task | --time | --output-root | --baseline | \
      --bin | --sbatch-option)
      [ $# -ge 2 ] || fail "$1 needs a value"
      case $1 in
        --partition) partition=$2 ;;
        --nodes) nodes=$2 ;;
        --tasks) tasks=$2 ;;
        --gpus-per-task) gpus_per_task=$2 ;;
        --time) time_limit=$2 ;;
        --output-root) output_root=$2 ;;
        --baseline) baseline=$2 ;;
        --bin) bin=$2 ;;
        --sbatch-option) sbatch_options+=("$2") ;;
      esac
      shift 2
      ;;
    -h | --help) usage ;;
    --)
      shift
      run_arguments+=("$@")
      break
      ;;
    *)
      run_arguments+=("$@")
      break
      ;;
  esac
done

for count in "$nodes" "$tasks" "$gpus_per_task"; do
  [[ -z $count || $count =~ ^[1-9][0-9]*$ ]] || fail "'$count' is not a count"
done
[ -x "$bin/oclbench" ] || fail "no oclbench in '$bin' (build first, or give --bin)"
bin=$(cd "$bin" && pwd)
if [ -n "$baseline" ]; then
  [ -e "$baseline" ] || fail "--baseline: no '$baseline'"
  baseline=$(cd "$(dirname "$baseline")" && pwd)/$(basename "$baseline")
fi
mkdir -p "$output_root"
output_root=$(cd "$output_root" && pwd)

common=()
[ -z "$partition" ] || common+=("--partition=$partition")
common+=("${sbatch_options[@]}")

# The partition's nodes, or the default partition's ("debug*" in sinfo).
node_count() {
  if [ -n "$partition" ]; then
    sinfo --noheader --partition="$partition" --format=%D
  else
    sinfo --noheader --format='%P %D' | awk '$1 ~ /\*$/ { print $2 }'
  fi | awk '{ n += $1 } END { print n + 0 }'
}
if [ -z "$nodes" ] && [ -z "$tasks" ]; then
  nodes=$(node_count)
  [ "$nodes" -gt 0 ] || fail "sinfo lists no node; give --nodes"
fi
tasks=${tasks:-$nodes}

array=(--parsable --hold --job-name=oclbench "--array=0-$((tasks - 1))" --nodes=1 --ntasks=1
  "--output=$output_root/%A/slurm-%A_%a.out")
if [ -n "$gpus_per_task" ]; then
  array+=("--gpus-per-task=$gpus_per_task")
else
  array+=(--exclusive)
fi
[ -z "$time_limit" ] || array+=("--time=$time_limit")

# The array is held until its directory and job.json exist; what was
# submitted is cancelled should a later step fail.
submitted=()
cancel_submitted() {
  [ ${#submitted[@]} -eq 0 ] || scancel "${submitted[@]}" || true
}
trap cancel_submitted EXIT
array_id=$(sbatch "${array[@]}" "${common[@]}" "$here/task.sh" "$bin" "$output_root" \
  "${run_arguments[@]}")
array_id=${array_id%%;*}
submitted+=("$array_id")
job_dir=$output_root/$array_id
mkdir -p "$job_dir"
merge=(--parsable --job-name=oclbench-merge "--dependency=afterany:$array_id" --nodes=1
  --ntasks=1 "--output=$job_dir/slurm-%j.out")
merge_id=$(sbatch "${merge[@]}" "${common[@]}" "$here/merge.sh" "$here" "$bin" "$job_dir" \
  "$baseline")
merge_id=${merge_id%%;*}
submitted+=("$merge_id")
/usr/bin/python3 "$here/jobfiles.py" job "$job_dir" --array-job-id "$array_id" \
  --merge-job-id "$merge_id" --tasks "$tasks" -- "${run_arguments[@]}"
scontrol release "$array_id"
submitted=()
echo "Submitted the suite's job array $array_id (tasks 0-$((tasks - 1)))" \
  "and its merge job $merge_id."
echo "The job's directory: $job_dir"
