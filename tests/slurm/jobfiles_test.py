"""scripts/slurm/jobfiles.py: job.json as the submit command writes it, and
the tasks that tasks.json lists from sacct's and scontrol's answers (their
text as SLURM 22.05 prints it)."""

import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "scripts", "slurm"))
import jobfiles  # noqa: E402

UMASK = os.umask(0o022)
os.umask(UMASK)


def entry(task_id, job_id, state, exit_code, node, reason=""):
    return {"task_id": task_id, "job_id": job_id, "state": state, "exit_code": exit_code,
            "node": node, "reason": reason}


class Tasks(unittest.TestCase):
    def test_task_ids_of_an_array_field(self):
        for text, ids in (("3", [3]), ("1-3", [1, 2, 3]), ("0,2-6:2", [0, 2, 4, 6]),
                          ("1-3%2", [1, 2, 3]), ("", [])):
            with self.subTest(text=text):
                self.assertEqual(jobfiles.task_ids(text), ids)

    def test_sacct_lines_of_the_array_alone(self):
        text = ("7_0|8|COMPLETED|0:0|node1|None\n"
                "7_1|7|CANCELLED by 0|0:15|node2|None\n"
                "7_[2-3]|7|CANCELLED by 0|0:0|None assigned|Dependency\n"
                "70_0|71|FAILED|1:0|node1|None\n")
        self.assertEqual(jobfiles.sacct_tasks(text, "7"), [
            entry(0, "8", "COMPLETED", "0:0", "node1"),
            entry(1, "7", "CANCELLED", "0:15", "node2"),
            entry(2, "7", "CANCELLED", "0:0", "", "Dependency"),
            entry(3, "7", "CANCELLED", "0:0", "", "Dependency")])
        # Accounting off: sacct fails and prints nothing on standard output.
        self.assertEqual(jobfiles.sacct_tasks("", "7"), [])

    def test_scontrol_records_of_the_array_alone(self):
        text = ("JobId=8 ArrayJobId=7 ArrayTaskId=0 JobName=oclbench JobState=COMPLETED "
                "Reason=None Dependency=(null) ExitCode=0:0 NodeList=node1 BatchHost=node1 "
                "Command=/a path/task.sh WorkDir=/tmp\n"
                "JobId=7 ArrayJobId=7 ArrayTaskId=1 JobState=NODE_FAIL Reason=NodeDown "
                "ExitCode=0:0 NodeList=node2\n"
                "JobId=7 ArrayJobId=7 ArrayTaskId=2-3 JobState=CANCELLED Reason=None "
                "ExitCode=0:0 NodeList=(null)\n"
                "JobId=10 ArrayJobId=9 ArrayTaskId=0 JobState=COMPLETED ExitCode=0:0\n")
        self.assertEqual(jobfiles.scontrol_tasks(text, "7"), [
            entry(0, "8", "COMPLETED", "0:0", "node1"),
            entry(1, "7", "NODE_FAIL", "0:0", "node2", "NodeDown"),
            entry(2, "7", "CANCELLED", "0:0", ""),
            entry(3, "7", "CANCELLED", "0:0", "")])


class JobFile(unittest.TestCase):
    def test_job_json_keeps_the_run_arguments_as_given(self):
        with tempfile.TemporaryDirectory() as job_dir:
            arguments = ["--filter", "^oclNBody$", "--args", "oclNBody=-n 256", "--", "a b"]
            self.assertEqual(jobfiles.main(["job", job_dir, "--array-job-id", "7",
                                            "--merge-job-id", "11", "--tasks", "2", "--"]
                                           + arguments), 0)
            self.assertEqual(os.listdir(job_dir), ["job.json"])
            # Readable by the cluster's other users, as the runs' files are.
            self.assertEqual(os.stat(os.path.join(job_dir, "job.json")).st_mode & 0o777,
                             0o666 & ~UMASK)
            with open(os.path.join(job_dir, "job.json"), encoding="utf-8") as stream:
                job = json.load(stream)
        self.assertRegex(job.pop("submitted_utc"), r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(job, {"scheduler": "slurm", "array_job_id": "7", "merge_job_id": "11",
                               "task_ids": [0, 1], "run_arguments": arguments})


if __name__ == "__main__":
    unittest.main()
