#!/usr/bin/python3
"""The files of a SLURM job of the suite in its job directory:

  jobfiles.py job JOBDIR --array-job-id ID --merge-job-id ID --tasks N [-- RUN ARGUMENTS...]
      writes JOBDIR/job.json at submission;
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
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as stream:
            json.dump(content, stream, indent=2)
            stream.write("\n")
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def job_json(args):
    return {"scheduler": "slurm", "array_job_id": args.array_job_id,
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
    """SLURM's empty values ("None", "(null)") as empty strings."""
    return "" if value in (None, "None", "(null)") else value


def task(task_id, job_id, state, exit_code, node, reason):
    # sacct writes "CANCELLED by 0": the state is its first word.
    return {"task_id": task_id, "job_id": job_id, "state": (state or "").split(" ")[0],
            "exit_code": exit_code or "", "node": plain(node), "reason": plain(reason)}


def sacct_tasks(array_job_id):
    """The array's tasks from accounting; None when it does not answer."""
    text = answer(["sacct", "-j", array_job_id, "-X", "-n", "-P",
                   "--format=JobID,JobIDRaw,State,ExitCode,NodeList,Reason"])
    tasks = []
    for line in (text or "").splitlines():
        fields = line.split("|")
        if len(fields) < 6 or "_" not in fields[0]:
            continue
        ids = task_ids(fields[0].split("_", 1)[1].strip("[]"))
        job_id = fields[1] if len(ids) == 1 else array_job_id
        tasks += [task(i, job_id, *fields[2:6]) for i in ids]
    return tasks or None


def scontrol_records(text):
    """Each line of `scontrol show job -o` as its Key=Value fields."""
    records = []
    for line in text.splitlines():
        fields = {}
        for token in line.split():
            key, equals, value = token.partition("=")
            if equals and key not in fields:
                fields[key] = value
        if "JobId" in fields:
            records.append(fields)
    return records


def scontrol_tasks(array_job_id):
    """The array's tasks as the controller still knows them; None when it does not."""
    text = answer(["scontrol", "show", "job", "-o", array_job_id])
    tasks = []
    for fields in scontrol_records(text or ""):
        if fields.get("ArrayJobId") != array_job_id:
            continue
        ids = task_ids(fields.get("ArrayTaskId", ""))
        tasks += [task(i, fields["JobId"], fields.get("JobState"), fields.get("ExitCode"),
                       fields.get("NodeList"), fields.get("Reason")) for i in ids]
    return tasks or None


def tasks_json(job_dir):
    with open(os.path.join(job_dir, "job.json"), encoding="utf-8") as stream:
        array_job_id = str(json.load(stream)["array_job_id"])
    for source, read in (("sacct", sacct_tasks), ("scontrol", scontrol_tasks)):
        tasks = read(array_job_id)
        if tasks is not None:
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
