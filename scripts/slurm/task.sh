#!/usr/bin/env bash
# One task of the suite's job array (submit.sh submits it): `oclbench run`
# with the job's run arguments, writing under the job's directory
# (<output root>/<array job id>/<node>-<task id>/, which oclbench picks from
# SLURM's variables).
#
#   task.sh BIN OUTPUT_ROOT [oclbench run arguments...]
set -euo pipefail
bin=$1
output_root=$2
shift 2
echo "oclbench task $SLURM_ARRAY_TASK_ID of job array $SLURM_ARRAY_JOB_ID on $SLURMD_NODENAME"
exec "$bin/oclbench" run --output-root "$output_root" "$@"
