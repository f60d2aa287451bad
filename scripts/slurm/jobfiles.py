#!/usr/bin/python3
"""The files of a SLURM job of the suite in its job directory:

  jobfiles.py job JOBDIR --array-job-id ID --merge-job-id ID --tasks N [--scheduler NAME]
                  [-- RUN ARGUMENTS...]
      writes JOBDIR/job.json at submission (scheduler "slurm" unless NAME is given: a
      Kubernetes Indexed Job's or a CI matrix's merge step writes one too);
  jobfiles.py tasks JOBDIR
      writes JOBDIR/tasks.json, SLURM's view of each array task: from sacct
      when accounting answers, else from `scontrol show job`, else none.

Both files are written through a temporary file and a rename."""

import argparse
import datetime
import json
import os
import re
import subprocess
import sys
import tempfile

TIMEOUT = 60


def write_json(path, content):
    directory = os.path.dirname(path) or "."
    handle, temporary = tempfile.mkstemp(dir=directory, prefix="." + os.path.basename(path))
    # As an ordinary file is made (mkstemp's is the owner's alone).
    umask = os.umask(0)
    os.umask(umask)
    os.chmod(temporary, 0o666 & ~umask)
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as stream:
            json.dump(content, stream, indent=2)
            stream.write("\n")
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def job_json(args):
    return {"scheduler": args.scheduler, "array_job_id": args.array_job_id,
            "merge_job_id": args.merge_job_id, "task_ids": list(range(args.tasks)),
            "submitted_utc": datetime.datetime.now(datetime.timezone.utc).strftime(
                "%Y-%m-%dT%H:%M:%SZ"),
            "run_arguments": args.run_arguments}


def answer(command):
    """The command's standard output, or None when it fails or cannot run."""
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT,
                              check=False)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return done.stdout if done.returncode == 0 else None


def task_ids(text):
    """The task ids of an array task field: "3", "1-3", "0,2-4:2", "1-7%2"."""
    ids = []
    for part in text.split("%")[0].split(","):
        match = re.fullmatch(r"(\d+)(?:-(\d+)(?::(\d+))?)?", part)
        if not match:
            continue
        first = int(match.group(1))
        last = int(match.group(2) or first)
        ids += range(first, last + 1, int(match.group(3) or 1))
    return ids


def plain(value):
    """SLURM's empty values ("None", "(null)", "None assigned") as empty strings."""
    return "" if value in (None, "None", "(null)", "None assigned") else value


def task(task_id, job_id, state, exit_code, node, reason):
    # sacct writes "CANCELLED by 0": the state is its first word.
    return {"task_id": task_id, "job_id": job_id, "state": (state or "").split(" ")[0],
            "exit_code": exit_code or "", "node": plain(node), "reason": plain(reason)}


SACCT_FORMAT = "JobID,JobIDRaw,State,ExitCode,NodeList,Reason"


def sacct_tasks(text, array_job_id):
    """The array's tasks in sacct's -X -n -P output of SACCT_FORMAT."""
    tasks = []
    for line in text.splitlines():
        fields = line.split("|")
        if len(fields) < 6 or not fields[0].startswith(array_job_id + "_"):
            continue
        ids = task_ids(fields[0].split("_", 1)[1].strip("[]"))
        job_id = fields[1] if len(ids) == 1 else array_job_id
        tasks += [task(i, job_id, *fields[2:6]) for i in ids]
    return tasks


def scontrol_tasks(text, array_job_id):
    """The array's tasks in `scontrol show job -o` output, a Key=Value line each."""
    tasks = []
    for line in text.splitlines():
        fields = {}
        for token in line.split():
            key, equals, value = token.partition("=")
            if equals and key not in fields:
                fields[key] = value
        if fields.get("ArrayJobId") != array_job_id or "JobId" not in fields:
            continue
        tasks += [task(i, fields["JobId"], fields.get("JobState"), fields.get("ExitCode"),
                       fields.get("NodeList"), fields.get("Reason"))
                  for i in task_ids(fields.get("ArrayTaskId", ""))]
    return tasks


# Where SLURM's view of the tasks comes from, first answer first: accounting,
# then the controller, which forgets a job MinJobAge seconds after its end.
SOURCES = (
    ("sacct", lambda job: ["sacct", "-j", job, "-X", "-n", "-P", "--format=" + SACCT_FORMAT],
     sacct_tasks),
    ("scontrol", lambda job: ["scontrol", "show", "job", "-o", job], scontrol_tasks),
)


def tasks_json(job_dir):
    with open(os.path.join(job_dir, "job.json"), encoding="utf-8") as stream:
        array_job_id = str(json.load(stream)["array_job_id"])
    for source, command, parse in SOURCES:
        tasks = parse(answer(command(array_job_id)) or "", array_job_id)
        if tasks:
            return {"source": source, "tasks": sorted(tasks, key=lambda t: t["task_id"])}
    return {"source": "none", "tasks": []}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    job = commands.add_parser("job", help="write job.json")
    job.add_argument("job_dir")
    job.add_argument("--array-job-id", required=True)
    job.add_argument("--merge-job-id", required=True)
    job.add_argument("--tasks", type=int, required=True)
    job.add_argument("--scheduler", default="slurm")
    tasks = commands.add_parser("tasks", help="write tasks.json")
    tasks.add_argument("job_dir")
    # The run's arguments follow "--" as they are.
    split = argv.index("--") if "--" in argv else len(argv)
    args = parser.parse_args(argv[:split])
    args.run_arguments = argv[split + 1:]
    if args.command == "job":
        write_json(os.path.join(args.job_dir, "job.json"), job_json(args))
    else:
        content = tasks_json(args.job_dir)
        write_json(os.path.join(args.job_dir, "tasks.json"), content)
        print("tasks.json: %d task(s) from %s" % (len(content["tasks"]), content["source"]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
