"""oclbench compare and oclbench plot, run from the build's bin/ on small
hand-made result files in the runner's layout."""

import copy
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

BIN = sys.argv.pop(1) if len(sys.argv) > 1 else os.getcwd()
PYTHON = "/usr/bin/python3"

BASE_TIMES = [1.00, 1.01, 0.99, 1.02, 0.98, 1.00, 1.03]


def entry(case, repetition, time):
    name = "%s/%s/device:%s" % (case["program"], case.get("arguments", "").replace(" ", ":"),
                                case["device"])
    fields = {"program": case["program"], "binary": case["program"],
              "arguments": case.get("arguments", ""),
              "parameters": case.get("parameters", {}), "device_key": case["device"],
              "status": case.get("status", "ok"), "reason": case.get("reason", ""),
              "error_line": ""}
    for extra in ("work", "derived"):
        if extra in case:
            fields[extra] = case[extra]
    return {"name": name, "run_name": name, "run_type": "iteration", "repetitions": 1,
            "repetition_index": repetition, "threads": 1, "iterations": 1,
            "real_time": time, "cpu_time": time, "time_unit": "s", "oclbench": fields}


def results(cases, peaks=None):
    benchmarks = []
    for case in cases:
        times = case["times"] if case.get("status", "ok") == "ok" else [0]
        benchmarks += [entry(case, i, t) for i, t in enumerate(times)]
    devices = list(dict.fromkeys(case["device"] for case in cases))
    return {"context": {"date": "2026-12-22T05:00:00Z", "oclbench": {
        "format": 1, "devices": [{"key": key, "index": i} for i, key in enumerate(devices)],
        "peaks": peaks or {}}}, "benchmarks": benchmarks}


def scaled(times, factor):
    return [t * factor for t in times]


def nbody(times, device="cpu0", n=1024):
    return {"program": "oclNBody", "arguments": "-n %d" % n, "parameters": {"n": n},
            "device": device, "times": times}


class Scripts(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.dir = self.scratch.name

    def tearDown(self):
        self.scratch.cleanup()

    def write(self, name, content):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as stream:
            stream.write(content if isinstance(content, str) else json.dumps(content))
        return path

    def run_script(self, script, *args, env=None):
        return subprocess.run([PYTHON, os.path.join(BIN, script)] + list(args),
                              capture_output=True, text=True, timeout=120,
                              env=dict(os.environ, **(env or {})))

    def compare(self, base, new, *options):
        paths = [self.write("base.json", results(base))]
        paths += [self.write("new%d.json" % i, results(part)) for i, part in enumerate(new)]
        return self.run_script("oclbench_compare.py", *(paths + list(options)))


class Compare(Scripts):
    def test_verdicts(self):
        table = [
            # name, base samples, new samples, options, exit status, verdict in the table
            ("clear slowdown", BASE_TIMES, scaled(BASE_TIMES, 1.5), [], 1, "SLOWER"),
            ("equal samples", BASE_TIMES, BASE_TIMES, [], 0, "same"),
            ("slower within the threshold", BASE_TIMES, scaled(BASE_TIMES, 1.5),
             ["--threshold", "60%"], 0, "same"),
            ("faster", BASE_TIMES, scaled(BASE_TIMES, 0.5), [], 0, "faster"),
            # The median 20 % slower, the samples spread across the base's.
            ("slower median within the spread", BASE_TIMES,
             [0.6, 0.7, 1.2, 1.3, 1.4, 2.0, 0.9], [], 0, "noisy"),
            # Below four a side the U test cannot reach p < 0.05.
            ("two samples a side twice as slow", BASE_TIMES[:2], scaled(BASE_TIMES[:2], 2), [],
             1, "inconclusive (needs 4 a side)"),
            ("three samples a side, equal", BASE_TIMES[:3], BASE_TIMES[:3], [], 0,
             "inconclusive (needs 4 a side)"),
            ("one sample each", [1.0], [2.0], [], 1, "inconclusive (needs 4 a side)"),
            ("three samples a side faster", BASE_TIMES[:3], scaled(BASE_TIMES[:3], 0.5), [], 0,
             "inconclusive (needs 4 a side)"),
            # Seven against two reach at best p = 2/36; seven against three suffice.
            ("seven base samples, two new", BASE_TIMES, scaled(BASE_TIMES[:2], 2), [], 1,
             "inconclusive (needs 3 a side)"),
            ("four samples a side twice as slow", BASE_TIMES[:4], scaled(BASE_TIMES[:4], 2), [],
             1, "SLOWER"),
        ]
        for name, base_times, new_times, options, status, verdict in table:
            with self.subTest(name):
                done = self.compare([nbody(base_times)], [[nbody(new_times)]], *options)
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                row = [line for line in done.stdout.splitlines() if line.startswith("oclNBody")]
                self.assertEqual(len(row), 1, done.stdout)
                self.assertTrue(row[0].endswith("  " + verdict), row[0])
                self.assertIn(" %d/%d " % (len(base_times), len(new_times)), row[0])

    def test_last_line_counts_the_inconclusive_cases_with_what_they_need(self):
        base = [nbody(BASE_TIMES[:2], n=1024), nbody(BASE_TIMES[:3], n=2048),
                nbody(BASE_TIMES, n=4096), nbody(BASE_TIMES, n=8192)]
        new = [[nbody(scaled(BASE_TIMES[:2], 2), n=1024), nbody(BASE_TIMES[:3], n=2048),
                nbody(scaled(BASE_TIMES[:2], 2), n=4096), nbody(BASE_TIMES, n=8192)]]
        done = self.compare(base, new)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertEqual(done.stdout.splitlines()[-1],
                         "0 of 4 cases slower by more than 5% with p < 0.05; 3 inconclusive, 2 "
                         "of them slower by more than 5% (the U test needs 3 a side at 7/2 "
                         "samples, 4 a side at 2/2, 3/3 samples for p < 0.05)")

    def test_interval_of_the_ratio_in_the_table_and_the_json_file(self):
        out = os.path.join(self.dir, "compare.json")
        done = self.compare([nbody(BASE_TIMES)], [[nbody(scaled(BASE_TIMES, 1.5))],
                                                   [nbody([2.0])]], "--json", out)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        row = [line for line in done.stdout.splitlines() if line.startswith("oclNBody")][0]
        low, high = (float(x) for x in re.search(r" ([0-9.]+)-([0-9.]+) ", row).groups())
        # The new samples are the base's times 1.5, pooled with one more at 2.0.
        self.assertLess(low, 1.5)
        self.assertGreater(high, 1.5)
        self.assertGreater(low, 1.0)
        with open(out, encoding="utf-8") as stream:
            written = json.load(stream)
        self.assertEqual(len(written["rows"]), 1)
        first = written["rows"][0]
        self.assertEqual(first["verdict"], "SLOWER")
        self.assertEqual((round(first["interval"]["low"], 3), round(first["interval"]["high"], 3)),
                         (round(low, 3), round(high, 3)))
        self.assertLess(first["p_value"], 0.05)
        self.assertEqual(written["summary"], done.stdout.splitlines()[-1])
        self.assertEqual(written["failing"], 1)
        self.assertEqual(first["samples"], {"base": 7, "new": 8})
        # The same samples give the same interval: the bootstrap's seed is fixed.
        again = self.compare([nbody(BASE_TIMES)], [[nbody(scaled(BASE_TIMES, 1.5))],
                                                    [nbody([2.0])]])
        self.assertIn(row, again.stdout.splitlines())

    def test_one_sample_has_no_interval(self):
        done = self.compare([nbody([1.0])], [[nbody([2.0])]])
        row = [line for line in done.stdout.splitlines() if line.startswith("oclNBody")][0]
        self.assertRegex(row, r" 2\.000 +- +- +inconclusive")

    def test_geometric_mean_over_cases_of_several_files(self):
        base = [nbody(BASE_TIMES, n=1024), nbody(BASE_TIMES, n=2048)]
        # The new cases come from two files (two machines' runs merge).
        new = [[nbody(scaled(BASE_TIMES, 2), n=1024)], [nbody(scaled(BASE_TIMES, 8), n=2048)]]
        done = self.compare(base, new)
        self.assertEqual(done.returncode, 1)
        mean = re.search(r"geometric mean of new/base: ([0-9.]+) over (\d+) cases", done.stdout)
        self.assertIsNotNone(mean, done.stdout)
        self.assertAlmostEqual(float(mean.group(1)), 4.0, places=3)
        self.assertEqual(mean.group(2), "2")

    def test_cases_keyed_by_device(self):
        base = [nbody(BASE_TIMES, device="cpu0")]
        done = self.compare(base, [[nbody(scaled(BASE_TIMES, 2), device="cpu1")]])
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertIn("only in the base", done.stdout)
        self.assertIn("only in the new results", done.stdout)

    def test_failed_case_is_noted_not_compared(self):
        failed = dict(nbody([]), status="timeout")
        done = self.compare([nbody(BASE_TIMES)], [[failed]])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("not compared, timeout", done.stdout)

    def test_unsupported_case_is_noted_with_its_reason(self):
        reason = "device has no double precision (cl_khr_fp64)"
        unsupported = dict(nbody([]), status="unsupported", reason=reason)
        done = self.compare([unsupported], [[nbody(BASE_TIMES)]])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("not compared, unsupported (%s)" % reason, done.stdout)
        self.assertIn("0 of 0 cases", done.stdout)

    def test_zero_time_is_noted_not_compared(self):
        done = self.compare([nbody([0.0, 0.0])], [[nbody(BASE_TIMES)]])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("not compared, a median time of 0", done.stdout)

    def test_by_device_compares_two_devices_of_one_file(self):
        for name, factor, status in (("slower", 1.5, 1), ("equal", 1.0, 0)):
            with self.subTest(name):
                path = self.write("one.json", results(
                    [nbody(BASE_TIMES, "cpu0"), nbody(scaled(BASE_TIMES, factor), "cpu1")]))
                done = self.run_script("oclbench_compare.py", path, "--by", "device")
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                self.assertIn("cpu0 -> cpu1", done.stdout)

    def test_by_device_needs_two_devices(self):
        path = self.write("one.json", results([nbody(BASE_TIMES, "cpu0")]))
        done = self.run_script("oclbench_compare.py", path, "--by", "device")
        self.assertEqual(done.returncode, 2)
        self.assertIn("two devices", done.stderr)


def malformed_files():
    """(name, file text or object, what the message must name)."""
    good = results([nbody(BASE_TIMES)])
    text = json.dumps(good)
    no_oclbench = copy.deepcopy(good)
    del no_oclbench["context"]["oclbench"]
    no_device = copy.deepcopy(good)
    del no_device["benchmarks"][2]["oclbench"]["device_key"]
    bad_time = copy.deepcopy(good)
    bad_time["benchmarks"][0]["real_time"] = "fast"
    bad_parameters = copy.deepcopy(good)
    bad_parameters["benchmarks"][1]["oclbench"]["parameters"] = ["n", 1024]
    bad_work = copy.deepcopy(good)
    bad_work["benchmarks"][1]["oclbench"]["work"] = {"flops": "many", "bytes": 1}
    bad_status = copy.deepcopy(good)
    bad_status["benchmarks"][0]["oclbench"]["status"] = 0
    no_benchmarks = copy.deepcopy(good)
    del no_benchmarks["benchmarks"]
    return [
        ("not JSON", "name,seconds\noclNBody,1.0\n", "not JSON"),
        ("truncated", text[: len(text) // 2], "truncated"),
        ("a list", "[1, 2]", "context"),
        ("another program's JSON", {"context": {"host_name": "x"}, "benchmarks": []}, "oclbench"),
        ("no benchmarks", no_benchmarks, "benchmarks"),
        ("an entry without its device", no_device, "oclbench.device_key"),
        ("a time that is not a number", bad_time, "real_time"),
        ("parameters that are not an object", bad_parameters, "oclbench.parameters"),
        ("work that is not a number", bad_work, "oclbench.work.flops"),
        ("a status that is not a string", bad_status, "oclbench.status"),
    ]


class BadInput(Scripts):
    def test_malformed_files_exit_2_with_one_line(self):
        good = self.write("good.json", results([nbody(BASE_TIMES)]))
        for name, content, missing in malformed_files():
            for script, args in (("oclbench_compare.py", [good]), ("oclbench_plot.py",
                                                                   ["--output", self.dir])):
                with self.subTest(name=name, script=script):
                    path = self.write("bad.json", content)
                    done = self.run_script(script, *(args + [path]))
                    self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
                    lines = done.stderr.strip().splitlines()
                    self.assertEqual(len(lines), 1, done.stderr)
                    self.assertIn(path, lines[0])
                    self.assertIn(missing, lines[0])

    def test_missing_file(self):
        path = os.path.join(self.dir, "absent.json")
        done = self.run_script("oclbench_plot.py", path)
        self.assertEqual(done.returncode, 2)
        self.assertIn(path + ": cannot be read", done.stderr)


class ReportWeight(Scripts):
    def test_plotly_js_minified_once_into_the_cache_else_embedded_readable(self):
        path = self.write("run.json", results([nbody(BASE_TIMES)]))
        cache = os.path.join(self.dir, "cache")
        no_tools = os.path.join(self.dir, "no-tools")
        os.mkdir(no_tools)
        table = [
            # name, esbuild on PATH, a warning, the page's size (MB) below or above
            ("no esbuild, an empty cache", False, True, (8, 9)),
            ("esbuild, an empty cache", True, False, (3.5, 4)),
            ("no esbuild, the cache filled", False, False, (3.5, 4))]
        for name, esbuild, warned, (low, high) in table:
            with self.subTest(name):
                page = os.path.join(self.dir, "page.html")
                env = {"XDG_CACHE_HOME": cache}
                if not esbuild:
                    env["PATH"] = no_tools
                done = self.run_script("oclbench_report.py", path, "--page", page, env=env)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual("esbuild not found" in done.stderr, warned, done.stderr)
                self.assertTrue(low * 1e6 < os.path.getsize(page) < high * 1e6,
                                os.path.getsize(page))
        self.assertEqual(len(os.listdir(os.path.join(cache, "oclbench"))), 1)


def with_work(case, flops, bytes_moved, seconds):
    case["work"] = {"flops": flops, "bytes": bytes_moved}
    case["derived"] = {"gflops": flops / seconds / 1e9, "gbps": bytes_moved / seconds / 1e9,
                       "intensity": flops / bytes_moved}
    return case


class Plot(Scripts):
    def test_writes_pictures_and_skips_a_failed_case(self):
        sweep = [with_work(nbody(scaled(BASE_TIMES, 0.01 * (n / 1024) ** 2), "cpu0", n),
                           16.0 * n * n, 20.0 * n, 0.01 * (n / 1024) ** 2)
                 for n in (1024, 2048, 4096)]
        other = nbody(scaled(BASE_TIMES, 0.02), "cpu1")
        failed = {"program": "oclLaplace", "arguments": "-n 64 -k 4",
                  "parameters": {"n": 64, "k": 4}, "device": "cpu0", "times": [],
                  "status": "error"}
        peaks = {"cpu0": {"status": "ok", "message": "", "global_bandwidth_gbps": 70.0,
                          "sp_gflops": 250.0, "dp_gflops": 200.0, "kernel_latency_us": 60.0},
                 "cpu1": {"status": "unavailable", "message": "clpeak not run"}}
        path = self.write("results.json", results(sweep + [other, failed], peaks))
        out = os.path.join(self.dir, "pictures")
        done = self.run_script("oclbench_plot.py", path, "--output", out)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        for stem in ("samples-oclNBody", "roofline-cpu0", "sweep-oclNBody-n-cpu0"):
            for extension, magic in (("png", b"\x89PNG"), ("svg", b"<svg")):
                with self.subTest(stem=stem, extension=extension):
                    with open(os.path.join(out, stem + "." + extension), "rb") as stream:
                        content = stream.read()
                    self.assertIn(magic, content[:400])
        self.assertFalse(any(name.startswith(("roofline-cpu1", "samples-oclLaplace"))
                             for name in os.listdir(out)), os.listdir(out))
        self.assertIn("oclLaplace -n 64 -k 4 on cpu0 not plotted: error", done.stdout)
        self.assertIn("roofline of cpu1 skipped: clpeak not run", done.stdout)
        # The sweep's legend states the model's slope (flops ~ n^2) beside the measured one.
        with open(os.path.join(out, "sweep-oclNBody-n-cpu0.svg"), encoding="utf-8") as stream:
            svg = stream.read()
        self.assertIn("work model, slope 2.00", svg)

    def test_a_picture_that_cannot_be_written_leaves_no_temporary_file(self):
        path = self.write("results.json", results([nbody(BASE_TIMES)]))
        out = os.path.join(self.dir, "pictures")
        os.makedirs(os.path.join(out, "samples-oclNBody.svg", "held"))
        done = self.run_script("oclbench_plot.py", path, "--output", out)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertEqual(done.stderr, "oclbench plot: cannot write %s: Is a directory\n" %
                         os.path.join(out, "samples-oclNBody.svg"))
        self.assertEqual(sorted(os.listdir(out)), ["samples-oclNBody.png", "samples-oclNBody.svg"])
        self.assertEqual(os.listdir(os.path.join(out, "samples-oclNBody.svg")), ["held"])


class PlotUnsupported(Scripts):
    def test_unsupported_size_is_left_out_of_its_sweep_with_a_note(self):
        reason = "a buffer of 96 MiB above the device's largest allocation, 64 MiB"
        sweep = [nbody(scaled(BASE_TIMES, 0.01 * (n / 1024) ** 2), "cpu0", n) for n in (1024, 2048)]
        unsupported = dict(nbody([], "cpu0", 4096), status="unsupported", reason=reason)
        path = self.write("results.json", results(sweep + [unsupported]))
        done = self.run_script("oclbench_plot.py", path, "--output", self.dir)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("oclNBody -n 4096 on cpu0 not plotted: unsupported (%s)" % reason,
                      done.stdout)
        with open(os.path.join(self.dir, "sweep-oclNBody-n-cpu0.svg"), encoding="utf-8") as stream:
            svg = stream.read()
        # Two sizes: the slope of n^2 times, measured on the two that ran.
        self.assertIn("measured, slope 2.00", svg)


class MedianRates(unittest.TestCase):
    """The roofline's point of a case: its rates at the median of its samples,
    whatever repetition's figures the entries carried last."""

    def test_rates_follow_the_median_not_the_last_sample(self):
        sys.path.insert(0, BIN)
        import oclbench_results
        cases = [
            # (times, derived of the last entry, work, expected gflops, expected percent)
            ([3.0, 1.0, 2.0], {"gflops": 2.0, "intensity": 2.0, "ceiling_gflops": 10.0,
                               "percent_of_ceiling": 20.0}, {"flops": 6e9, "bytes": 3e9},
             3.0, 30.0),
            ([4.0, 2.0], {"gflops": 1.5, "intensity": 2.0}, {"flops": 6e9, "bytes": 3e9},
             2.0, None),
        ]
        for times, derived, work, gflops, percent in cases:
            case = oclbench_results.Case(("p", "-n 1", "dev"), "p/n:1/device:dev")
            case.times, case.derived, case.work = times, derived, work
            rates = case.median_derived()
            self.assertAlmostEqual(rates["gflops"], gflops)
            self.assertAlmostEqual(rates["gbps"], gflops / 2)
            self.assertEqual(rates.get("percent_of_ceiling") is None, percent is None)
            if percent is not None:
                self.assertAlmostEqual(rates["percent_of_ceiling"], percent)


if __name__ == "__main__":
    unittest.main(verbosity=2)
