"""Job directories as a job array and its merge job leave them: job.json,
tasks.json and a run directory per task that started, built from real runs'
results."""

import copy
import json
import os

ARRAY_JOB_ID = "123"


def scaled(results, factor):
    """The run with every sample's time times factor."""
    made = copy.deepcopy(results)
    for entry in made["benchmarks"]:
        if entry["run_type"] == "iteration":
            entry["real_time"] *= factor
    return made


def as_task(results, task_id, node):
    made = copy.deepcopy(results)
    made["context"]["oclbench"]["scheduler"] = {
        "name": "slurm", "job_id": str(1000 + task_id), "array_job_id": ARRAY_JOB_ID,
        "array_task_id": str(task_id), "node": node, "devices": {}}
    return made


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as stream:
        stream.write(content if isinstance(content, str) else json.dumps(content))


def write_job(path, tasks, source="scontrol"):
    """tasks: per task (node, what it left, its SLURM state, its results);
    what it left is "results", "truncated" (half its results.json), "no
    results" (its directory only) or "nothing". A state of None leaves the
    task out of tasks.json."""
    write(os.path.join(path, "job.json"), {
        "scheduler": "slurm", "array_job_id": ARRAY_JOB_ID, "merge_job_id": "124",
        "task_ids": list(range(len(tasks))), "submitted_utc": "2026-12-31T23:00:00Z",
        "run_arguments": ["--filter", "oclNBody"]})
    states = []
    for task_id, (node, left, state, results) in enumerate(tasks):
        directory = os.path.join(path, "%s-%d" % (node, task_id))
        text = json.dumps(as_task(results, task_id, node)) if results else ""
        if left == "results":
            write(os.path.join(directory, "results.json"), text)
        elif left == "truncated":
            write(os.path.join(directory, "results.json"), text[:len(text) // 2])
        elif left == "no results":
            os.makedirs(directory)
        if state:
            states.append({"task_id": task_id, "job_id": str(1000 + task_id), "state": state,
                           "exit_code": "0:0" if state == "COMPLETED" else "0:15",
                           "node": node, "reason": "" if state == "COMPLETED"
                           else "%s by the test" % state.lower()})
    write(os.path.join(path, "tasks.json"), {"source": source, "tasks": states})
    return path


def nodes_job(path, results, count):
    """count tasks on count nodes, each with its results, node i (i % 3) * 10 %
    slower than the first."""
    return write_job(path, [("node%d" % (i + 1), "results", "COMPLETED",
                             scaled(results, 1 + 0.1 * (i % 3))) for i in range(count)])
