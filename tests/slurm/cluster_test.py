"""The suite as a SLURM job array on a real cluster of two nodes started on
this machine (local_cluster.py): scripts/slurm/submit.sh submits it, the
array's tasks run `oclbench run` on PoCL, and the merge job writes the job's
files. Needs root (slurmd runs the jobs) and Debian's slurm-wlm and munge;
exits 77 (skipped) without them."""

import html
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import local_cluster  # noqa: E402

BIN = sys.argv.pop(1) if len(sys.argv) > 1 else os.getcwd()
SUBMIT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "slurm",
                      "submit.sh")
SKIPPED = 77
WAIT = 120  # seconds a job may take here
# A quick run: oclNBody at -n 256, two timed runs after a warm-up.
QUICK = ["--filter", "^oclNBody$", "--args", "oclNBody=-n 256", "--repetitions", "2",
         "--no-verify", "--no-plot", "--quiet"]


def why_not_runnable():
    if os.getuid() != 0:
        return "slurmd runs jobs as root only here"
    missing = local_cluster.missing_programs()
    return "missing: " + " ".join(missing) if missing else ""


def read_json(path):
    with open(path, encoding="utf-8") as stream:
        return json.load(stream)


class Cluster(unittest.TestCase):
    cluster = None
    scratch = None

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="oclbench-slurm-")
        cls.cluster = local_cluster.LocalCluster(os.path.join(cls.scratch.name, "cluster"))
        os.makedirs(cls.cluster.dir)
        cls.cluster.__enter__()

    @classmethod
    def tearDownClass(cls):
        pids = cls.cluster.pids()
        cls.cluster.stop()
        cls.scratch.cleanup()
        running = [pid for pid in pids if os.path.exists("/proc/%d" % pid)]
        if running:
            raise AssertionError("daemons still running: %s" % running)

    def setUp(self):
        self.root = tempfile.mkdtemp(dir=self.scratch.name, prefix="results-")

    def submit(self, *arguments, nodes=("--nodes", "2")):
        """Submits the suite over both nodes; the array's and the merge's ids."""
        done = subprocess.run(["bash", SUBMIT, "--bin", BIN, "--output-root", self.root]
                              + list(nodes) + list(arguments),
                              env=self.cluster.env(), capture_output=True, text=True,
                              timeout=60, check=False)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        found = re.search(r"job array (\d+) \(tasks 0-1\) and its merge job (\d+)", done.stdout)
        self.assertTrue(found, done.stdout)
        self.assertIn("The job's directory: %s/%s\n" % (self.root, found.group(1)), done.stdout)
        return found.group(1), found.group(2)

    def squeue(self, job):
        """The states of the job's tasks that are still queued or running."""
        return self.cluster.run(["squeue", "-h", "-j", job, "-o", "%T"],
                                check=False).stdout.split()

    def wait_until(self, condition, what):
        deadline = time.monotonic() + WAIT
        while not condition():
            self.assertLess(time.monotonic(), deadline, "no %s within %d s" % (what, WAIT))
            time.sleep(0.2)

    def wait_for_merge(self, merge):
        """Waits for the merge job's end; its state and exit code."""
        self.wait_until(lambda: not self.squeue(merge), "end of merge job " + merge)
        record = self.cluster.run(["scontrol", "show", "job", "-o", merge]).stdout
        return re.search(r"JobState=(\S+)", record).group(1), re.search(
            r"ExitCode=(\S+)", record).group(1)

    def page_and_junit(self, job_dir):
        """The rows of the job page's table of tasks, task id -> (its class, its
        cells' text), and the JUnit file's failed cases, name -> message."""
        with open(os.path.join(job_dir, "report.html"), encoding="utf-8") as stream:
            page = stream.read()
        table = re.search(r'<table class="tasks">(.*?)</table>', page, re.S)
        self.assertTrue(table, "no table of tasks on the page")
        rows = {}
        for kind, cells in re.findall(r'<tr class="(\w+)">(.*?)</tr>', table.group(1), re.S):
            texts = [html.unescape(re.sub(r"<[^>]*>", "", cell)).strip()
                     for cell in re.findall(r"<td[^>]*>(.*?)</td>", cells, re.S)]
            rows[int(texts[0])] = (kind, texts[1:])
        failed = {}
        for case in ElementTree.parse(os.path.join(job_dir, "junit.xml")).iter("testcase"):
            failure = case.find("failure")
            if failure is not None:
                failed[case.get("name")] = failure.get("message", "") + (failure.text or "")
        return rows, failed

    def check_task(self, job_dir, array, task, runs=2):
        """A task SLURM completed left a finished run in <node>-<task id>/,
        its ids and node in its context."""
        self.assertEqual(task["state"], "COMPLETED", task)
        run_dir = os.path.join(job_dir, "%s-%d" % (task["node"], task["task_id"]))
        results = read_json(os.path.join(run_dir, "results.json"))
        context = results["context"]["oclbench"]
        self.assertIn("end", context["noise"])  # the run's last write
        self.assertEqual(context["scheduler"], {
            "name": "slurm", "job_id": task["job_id"], "array_job_id": array,
            "array_task_id": str(task["task_id"]), "node": task["node"], "devices": {}})
        self.assertEqual([b["oclbench"]["status"] for b in results["benchmarks"]
                          if b["run_type"] == "iteration"], ["ok"] * runs)

    def test_each_task_writes_its_own_directory_of_its_job(self):
        # The second job is submitted while the first one's tasks hold both nodes.
        first, first_merge = self.submit("--", *QUICK, "--device", "scheduler")
        self.wait_until(lambda: self.squeue(first) == ["RUNNING", "RUNNING"],
                        "tasks of %s running on both nodes" % first)
        # The second is compared with one task's run of the first.
        self.wait_until(lambda: os.path.isdir(os.path.join(self.root, first, "node1-0")) or
                        os.path.isdir(os.path.join(self.root, first, "node2-0")),
                        "directory of task 0 of " + first)
        baseline = [name for name in os.listdir(os.path.join(self.root, first))
                    if name.endswith("-0")][0]
        # Without --nodes: a task for each of the partition's nodes.
        second, second_merge = self.submit(
            "--baseline", os.path.join(self.root, first, baseline), "--", *QUICK,
            "--context", "job=second", nodes=())
        self.assertEqual(self.wait_for_merge(first_merge), ("COMPLETED", "0:0"))
        # Compared with the first: its exit status is compare's verdict.
        self.assertIn(self.wait_for_merge(second_merge)[0], ("COMPLETED", "FAILED"))
        compared = read_json(os.path.join(self.root, second, "compare.json"))
        self.assertEqual(compared["new_tasks_without_results"], [])
        # The base run's case against each task's: a row for each (a node of
        # two tasks names them by their directories).
        places = set()
        for task in read_json(os.path.join(self.root, second, "tasks.json"))["tasks"]:
            places |= {task["node"], "%s-%d" % (task["node"], task["task_id"])}
        found = [row["device"].rpartition(" @ ")[2] for row in compared["rows"]]
        self.assertEqual(len(found), 2, compared["rows"])
        self.assertLessEqual(set(found), places)
        nodes = {}
        for array, merge, user_context in ((first, first_merge, {}),
                                           (second, second_merge, {"job": "second"})):
            job_dir = os.path.join(self.root, array)
            job = read_json(os.path.join(job_dir, "job.json"))
            self.assertEqual((job["scheduler"], job["array_job_id"], job["merge_job_id"],
                              job["task_ids"]), ("slurm", array, merge, [0, 1]))
            tasks = read_json(os.path.join(job_dir, "tasks.json"))
            self.assertEqual(tasks["source"], "scontrol")  # no accounting here
            self.assertEqual([t["task_id"] for t in tasks["tasks"]], [0, 1])
            for task in tasks["tasks"]:
                self.check_task(job_dir, array, task)
                run_dir = os.path.join(job_dir, "%s-%d" % (task["node"], task["task_id"]))
                context = read_json(run_dir + "/results.json")["context"]["oclbench"]
                self.assertEqual(context["user_context"], user_context)
            # Nothing but the job's own files.
            self.assertEqual(
                sorted(os.listdir(job_dir)),
                sorted(["job.json", "tasks.json", "report.html", "junit.xml",
                        "slurm-%s_0.out" % array, "slurm-%s_1.out" % array,
                        "slurm-%s.out" % merge]
                       + (["compare.json", "compare.md"] if array == second else [])
                       + ["%s-%d" % (t["node"], t["task_id"]) for t in tasks["tasks"]]))
            rows, failed = self.page_and_junit(job_dir)
            if array == first:
                self.assertEqual(failed, {})
            # A node that ran both tasks names each by its directory.
            both = len({t["node"] for t in tasks["tasks"]}) == 1
            self.assertEqual(
                {i: (kind, cells[:3]) for i, (kind, cells) in rows.items()},
                {t["task_id"]: ("ok", ["%s-%d" % (t["node"], t["task_id"]) if both else t["node"],
                                       "complete", "COMPLETED, exit code 0:0"])
                 for t in tasks["tasks"]})
            nodes[array] = {t["node"] for t in tasks["tasks"]}
        self.assertEqual(sorted(os.listdir(self.root)), sorted([first, second]))
        self.assertEqual(nodes[first], {"node1", "node2"})
        # A CPU-only node gives no GPU: --device scheduler ran on the default device.
        with open(os.path.join(self.root, first, "slurm-%s_0.out" % first),
                  encoding="utf-8") as stream:
            self.assertIn("the scheduler gave this task no GPU", stream.read())

    def test_a_cancelled_task_leaves_the_others_whole_and_the_merge_runs(self):
        # In rounds, long enough to be cancelled between two of them: the
        # records of the rounds so far are on disk by then.
        slow = [a if a != "2" else "30" for a in QUICK] + ["--interleave"]
        array, merge = self.submit("--", *slow)
        job_dir = os.path.join(self.root, array)

        def second_task_wrote():
            return [name for name in os.listdir(job_dir) if re.fullmatch(r"node\d-1", name)
                    and os.path.exists(os.path.join(job_dir, name, "results.json"))]
        self.wait_until(second_task_wrote, "first records of task 1")
        self.cluster.run(["scancel", "%s_1" % array])
        state, _ = self.wait_for_merge(merge)
        self.assertEqual(state, "FAILED")  # compare's verdict: a task is missing
        tasks = {t["task_id"]: t for t in read_json(job_dir + "/tasks.json")["tasks"]}
        self.assertEqual(sorted(tasks), [0, 1])
        self.assertEqual((tasks[1]["state"], tasks[1]["exit_code"]), ("CANCELLED", "0:15"))
        cut = read_json(os.path.join(job_dir, "%s-1" % tasks[1]["node"], "results.json"))
        self.assertNotIn("end", cut["context"]["oclbench"]["noise"])
        self.check_task(job_dir, array, tasks[0], runs=30)
        rows, failed = self.page_and_junit(job_dir)
        self.assertEqual(list(failed), ["job %s, task 1 on %s" % (array, tasks[1]["node"])])
        self.assertIn("CANCELLED", next(iter(failed.values())))
        self.assertEqual(rows[0][0], "ok")
        self.assertEqual(rows[1][0], "failed")
        self.assertEqual(rows[1][1][:4], [
            tasks[1]["node"], "\u2717 missing", "CANCELLED, exit code 0:15",
            "%s-1/results.json is of a run that did not finish" % tasks[1]["node"]])


def main():
    reason = why_not_runnable()
    if reason:
        print("skipped: " + reason)
        return SKIPPED
    # A test ended by a signal still stops its daemons (tearDownClass).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    program = unittest.main(exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
