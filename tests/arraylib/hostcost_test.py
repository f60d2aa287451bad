"""The host-cost benchmark: scripts/bench-hostcost.sh runs arraylibHostCost on
PoCL and appends its table to a run's summary.md; a wrong result fails its
shape; a shape's issuing loop under callgrind gives its instructions an
operation; hostcost_summary.py on hand-made Google Benchmark and callgrind
files.

    hostcost_test.py BIN_DIR BENCH_HOSTCOST_SH FAULTCL_LIBRARY"""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

BIN, SCRIPT, FAULTCL = sys.argv[1:4]
del sys.argv[1:4]
PYTHON = "/usr/bin/python3"
SHAPES = ["add_mul", "temporary_read_twice", "compare_cast", "index_assign", "two_targets",
          "sum", "moving_view", "gfor_constant", "two_steps_back", "interleaved", "gfor_nbody"]
# A row with a figure: name, step, operations, median, min, cv, issuing loop,
# instructions, target, verdict.
MEASURED_ROW = re.compile(r"^\| (\w+) \| [^|]+ \| \d+ \| \d+ \| \d+ \| [\d.]+ % \| \d+ \| "
                          r"(\d+|-) \| <= 50 ns \| (met|missed) \|$")


def run_script(out, *flags, environment=None):
    env = dict(os.environ, REPETITIONS="2", INSTRUCTIONS="0")
    env.update(environment or {})
    return subprocess.run(["bash", SCRIPT, os.path.dirname(BIN), out,
                           "--benchmark_min_time=0.001", *flags],
                          env=env, capture_output=True, text=True, timeout=500, check=False)


def summarize(path, *instructions):
    return subprocess.run([PYTHON, os.path.join(BIN, "hostcost_summary.py"), path, *instructions],
                          capture_output=True, text=True, check=False)


def iteration(shape, ns, step="acc = acc + x * s", operations=2, issuing=None):
    entry = {"name": "HostCost/%s/manual_time" % shape,
             "run_name": "HostCost/%s/manual_time" % shape, "run_type": "iteration",
             "real_time": ns * operations * 8.192, "time_unit": "us", "ns_per_op": ns,
             "ops_per_step": float(operations), "steps_per_pass": 8192.0, "iterations": 2,
             "label": step}
    if issuing is not None:
        entry["issue_ns_per_op"] = issuing
    return entry


def failed(shape, message):
    return {"name": "HostCost/%s/manual_time" % shape,
            "run_name": "HostCost/%s/manual_time" % shape, "run_type": "iteration",
            "error_occurred": True, "error_message": message, "label": "total = total + sum(x * s)"}


def median(shape, ns):
    entry = iteration(shape, ns)
    entry.update(run_type="aggregate", aggregate_name="median",
                 name="HostCost/%s/manual_time_median" % shape)
    return entry


class HostCost(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.dir = self.scratch.name

    def tearDown(self):
        self.scratch.cleanup()

    def write(self, name, content):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as file:
            file.write(content if isinstance(content, str) else json.dumps(content))
        return path

    def test_every_shape_is_measured_and_joins_the_summary(self):
        self.write("summary.md", "| the run's table |\n")
        done = run_script(self.dir)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with open(os.path.join(self.dir, "summary.md"), encoding="utf-8") as file:
            summary = file.read().splitlines()
        self.assertEqual(summary[:3], ["| the run's table |", "",
                                       "| host cost per operation | step | operations | "
                                       "median (ns) | min (ns) | cv | issuing loop (ns) | "
                                       "instructions | target | verdict |"])
        rows = [MEASURED_ROW.match(line) for line in summary[4:]]
        self.assertTrue(all(rows), summary)
        self.assertEqual([row.group(1) for row in rows], SHAPES)
        self.assertIn("\n".join(summary[2:]), done.stdout)
        with open(os.path.join(self.dir, "hostcost.json"), encoding="utf-8") as file:
            entries = json.load(file)["benchmarks"]
        for shape in SHAPES:
            figures = [e["ns_per_op"] for e in entries if e["run_type"] == "iteration"
                       and e["run_name"] == "HostCost/%s/manual_time" % shape]
            self.assertEqual(len(figures), 2, shape)
            self.assertTrue(all(f > 0 for f in figures), (shape, figures))

    def test_a_wrong_result_fails_its_shape(self):
        # The second read back is the accumulator: its first values become 3.4e38.
        done = run_script(self.dir, "--benchmark_filter=add_mul",
                          environment={"LD_PRELOAD": FAULTCL, "FAULTCL_CORRUPT_READ": "2"})
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertRegex(done.stdout, r"\n\| add_mul \| acc = acc \+ x \* s \| - \| - \| - \| - \| - "
                                      r"\| - \| <= 50 ns \| no figure: wrong result: largest error "
                                      r"3\.39\d*e\+38, largest value [\d.e+]+ \|\n")

    def test_table_of_hand_made_files(self):
        cases = [
            ("met, from the repetitions", [iteration("a", 40, issuing=30),
                                           iteration("a", 45, issuing=20),
                                           iteration("a", 65, issuing=25), median("a", 45)],
             "| a | acc = acc + x * s | 2 | 45 | 40 | 26.5 % | 25 | - | <= 50 ns | met |"),
            ("missed, one repetition", [iteration("b", 540.4, "t = x * s", 4, issuing=90.2)],
             "| b | t = x * s | 4 | 540 | 540 | 0.0 % | 90 | - | <= 50 ns | missed |"),
            ("a file without the issuing loop's figure", [iteration("e", 70)],
             "| e | acc = acc + x * s | 2 | 70 | 70 | 0.0 % | - | - | <= 50 ns | missed |"),
            ("failed", [failed("c", "Device memory exhausted"),
                        failed("c", "Device memory exhausted")],
             "| c | total = total + sum(x * s) | - | - | - | - | - | - | <= 50 ns | no figure: "
             "Device memory exhausted |"),
            ("a '|' in the step", [iteration("d", 50, "a | b")],
             "| d | a \\| b | 2 | 50 | 50 | 0.0 % | - | - | <= 50 ns | met |"),
        ]
        for what, entries, row in cases:
            with self.subTest(what):
                done = summarize(self.write("hostcost.json", {"benchmarks": entries}))
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout.splitlines()[2:], [row])

    def test_instructions_of_the_issuing_loop(self):
        done = run_script(self.dir, "--benchmark_filter=^HostCost/add_mul/",
                          environment={"INSTRUCTIONS": "1", "STEPS": "2048"})
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        rows = [MEASURED_ROW.match(line) for line in done.stdout.splitlines()]
        rows = [row for row in rows if row]
        self.assertEqual([row.group(1) for row in rows], ["add_mul"], done.stdout)
        instructions = rows[0].group(2)
        # A replayed operation costs some hundreds of instructions; counted
        # outside the loop, the pass's set-up and wait would add far more.
        self.assertRegex(instructions, r"^\d+$")
        self.assertLess(int(instructions), 20000)
        self.assertGreater(int(instructions), 10)

    def test_instruction_counts_of_hand_made_files(self):
        counts = os.path.join(self.dir, "counts")
        os.mkdir(counts)
        entries = {"benchmarks": [iteration("a", 40, issuing=30), iteration("b", 50)]}
        self.write("counts/a.json", {"benchmarks": [iteration("a", 900)]})
        # 2 passes of 8192 steps of 2 operations: 32768 operations.
        self.write("counts/a.callgrind", "events: Ir\nfl=x\n0 5\nsummary: 3276800\n"
                                         "totals: 3276800\n")
        done = summarize(self.write("hostcost.json", entries), counts)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.splitlines()[2:], [
            "| a | acc = acc + x * s | 2 | 40 | 40 | 0.0 % | 30 | 100 | <= 50 ns | met |",
            "| b | acc = acc + x * s | 2 | 50 | 50 | 0.0 % | - | - | <= 50 ns | met |"])
        self.write("counts/a.callgrind", "events: Ir\n")
        done = summarize(os.path.join(self.dir, "hostcost.json"), counts)
        self.assertEqual(done.returncode, 2, done.stdout)
        self.assertIn("a.callgrind: not an instruction count", done.stderr)

    def test_bad_files(self):
        cases = [("not JSON", "{", "not a host-cost benchmark's JSON"),
                 ("no benchmarks", {"context": {}}, "not a host-cost benchmark's JSON"),
                 ("another benchmark", {"benchmarks": [{"run_name": "BM_Other", "run_type":
                                                        "iteration"}]}, "no host-cost benchmark"),
                 ("no figure", {"benchmarks": [{"run_name": "HostCost/a", "run_type":
                                                "iteration"}]}, "not a host-cost"),
                 ("empty", {"benchmarks": []}, "no host-cost benchmark in it")]
        for what, content, message in cases:
            with self.subTest(what):
                path = self.write("bad.json", content)
                done = summarize(path)
                self.assertEqual(done.returncode, 2, done.stdout)
                self.assertIn(path, done.stderr)
                self.assertIn(message, done.stderr)
        done = summarize(os.path.join(self.dir, "missing.json"))
        self.assertEqual(done.returncode, 2)
        self.assertIn("missing.json", done.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
