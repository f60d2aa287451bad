"""A job directory of a batch scheduler's job array: job.json, tasks.json
(the scheduler's view of each task) and one run directory per task that
started, <node>-<task id>/. Every task of job.json's task_ids is accounted
for: complete, missing (no directory or no results.json) or damaged (its
results.json does not load)."""

import copy
import json
import os
import re

import oclbench_results as results

TASK_DIRECTORY = re.compile(r"^(?P<node>.+)-(?P<task>\d+)$")


def is_job(path):
    return os.path.isdir(path) and os.path.isfile(os.path.join(path, "job.json"))


class Task:
    """One task of the job: its run's results where they loaded, else what is
    wrong (missing or damaged, and why), with the scheduler's word on it."""

    def __init__(self, task_id, node="", directory=None):
        self.task_id = task_id
        self.node = node
        self.directory = directory
        self.path = None  # its results.json
        self.data = None
        self.problem = ""  # "", "missing" or "damaged"
        self.detail = ""
        self.slurm = {}  # its entry of tasks.json, where there is one
        self.place = node  # the node, or node-task where a node ran several tasks

    @property
    def complete(self):
        return self.data is not None

    def name(self):
        return "task %d%s" % (self.task_id, " on " + self.place if self.place else "")

    def scheduler_state(self):
        """SLURM's state, exit code and reason, as one text ("" without them)."""
        parts = [self.slurm.get("state", "")]
        if self.slurm.get("exit_code"):
            parts.append("exit code " + self.slurm["exit_code"])
        if self.slurm.get("reason"):
            parts.append(self.slurm["reason"])
        return ", ".join(str(part) for part in parts if part)

    def what_is_wrong(self):
        """"missing: no results.json (SLURM: CANCELLED, exit code 0:15)" and so on."""
        state = self.scheduler_state()
        return "%s: %s%s" % (self.problem, self.detail, " (SLURM: %s)" % state if state else "")


class Job:
    def __init__(self, path, info, tasks, source, note=""):
        self.path = path
        self.info = info
        self.tasks = tasks
        self.source = source  # where tasks.json had SLURM's states from
        self.note = note  # why tasks.json could not be read, where it could not

    @property
    def job_id(self):
        return str(self.info.get("array_job_id", "")) or os.path.basename(
            os.path.abspath(self.path))

    def problems(self):
        return [task for task in self.tasks if not task.complete]

    def places(self):
        return list(dict.fromkeys(task.place for task in self.tasks if task.complete))

    def cases(self):
        """Every complete task's cases, keyed by (node, program, arguments, device)."""
        found = {}
        for task in self.tasks:
            if task.complete:
                for key, case in results.gather([task.data]).items():
                    case.node = task.place
                    found[(task.place,) + key] = case
        return found

    def problem_json(self):
        return [{"job": self.job_id, "task_id": task.task_id, "node": task.place,
                 "problem": task.problem, "detail": task.detail, "slurm": task.slurm}
                for task in self.problems()]


def per_node(cases, places):
    """A run's cases once for each node of a job, to be matched with each."""
    spread = {}
    for place in places:
        for key, case in cases.items():
            copied = copy.copy(case)
            copied.node = place
            spread[(place,) + key] = copied
    return spread


def _read_json(path):
    with open(path, encoding="utf-8") as stream:
        return json.load(stream)


def _job_info(path):
    where = os.path.join(path, "job.json")
    try:
        info = _read_json(where)
    except OSError as error:
        raise results.BadInput("%s: cannot be read (%s)" % (where, error.strerror))
    except (json.JSONDecodeError, UnicodeDecodeError) as error:
        raise results.BadInput("%s: is not JSON or is truncated (%s)" % (where, error))
    ids = info.get("task_ids") if isinstance(info, dict) else None
    if not isinstance(ids, list) or any(isinstance(i, bool) or not isinstance(i, int)
                                        for i in ids):
        raise results.BadInput("%s: 'task_ids' is not a list of numbers" % where)
    return info


def _scheduler_states(path):
    """Task id -> its tasks.json entry, the source, and a note where the file
    is absent or unreadable (the tasks then show without SLURM's word)."""
    where = os.path.join(path, "tasks.json")
    if not os.path.exists(where):
        return {}, "none", "no tasks.json"
    try:
        found = _read_json(where)
        entries = found["tasks"]
        states = {int(entry["task_id"]): {key: str(value) for key, value in entry.items()}
                  for entry in entries}
        return states, str(found.get("source", "none")), ""
    except (OSError, ValueError, KeyError, TypeError, AttributeError) as error:
        return {}, "none", "tasks.json cannot be read (%s)" % error


def _directories(path):
    """Task id -> its run directories' names, in name order."""
    found = {}
    for name in sorted(os.listdir(path)):
        match = TASK_DIRECTORY.match(name)
        if match and os.path.isdir(os.path.join(path, name)):
            found.setdefault(int(match.group("task")), []).append(name)
    return found


def _load_task(task, path, load):
    results_file = os.path.join(path, task.directory, "results.json")
    task.path = results_file
    if not os.path.isfile(results_file):
        task.problem, task.detail = "missing", "%s/ holds no results.json" % task.directory
        return
    try:
        task.data = load(results_file)
    except results.BadInput as error:
        task.problem, task.detail = "damaged", str(error)


def load_job(path, load=lambda path: results.load_all([path])[0]):
    """The job at path; load reads and checks one results file (BadInput
    naming the file)."""
    info = _job_info(path)
    states, source, note = _scheduler_states(path)
    directories = _directories(path)
    tasks = []
    for task_id in list(dict.fromkeys(info["task_ids"])) + sorted(
            set(directories) - set(info["task_ids"])):
        slurm = states.get(task_id, {})
        names = directories.get(task_id)
        if not names:
            task = Task(task_id, slurm.get("node", ""))
            task.problem, task.detail = "missing", "no directory"
            task.slurm = slurm
            tasks.append(task)
            continue
        for name in names:
            task = Task(task_id, TASK_DIRECTORY.match(name).group("node"), name)
            task.slurm = slurm
            _load_task(task, path, load)
            tasks.append(task)
    _name_places(tasks)
    return Job(path, info, tasks, source, note)


def _name_places(tasks):
    """A node where several tasks ran (one per device) names each by its task
    too: its directory's name."""
    counts = {}
    for task in tasks:
        if task.directory:
            counts[task.node] = counts.get(task.node, 0) + 1
    for task in tasks:
        if task.directory and counts[task.node] > 1:
            task.place = task.directory
