"""oclbench report, run --junit and compare --junit on small real runs on PoCL;
the pages opened in headless Chromium through Selenium.

Arguments: the build's bin/ and the fault-injection library."""

import copy
import json
import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

BIN = sys.argv.pop(1)
FAULTCL = sys.argv.pop(1)

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import job_fixture  # noqa: E402
from scripts_test import malformed_files  # noqa: E402

PEAKS = {"status": "ok", "message": "", "global_bandwidth_gbps": 70.0, "sp_gflops": 250.0,
         "dp_gflops": 200.0, "kernel_latency_us": 60.0}
# Texts a results file may carry that would be markup or script if the page
# took them as such; each script sets window.hostile.
HOSTILE_DEVICE = "<script>window.hostile=1</script><b>dev</b> &amp; $x$"
HOSTILE_ERROR = '<img src=x onerror="window.hostile=2">Error: Failure clFinish: -5'
HOSTILE_CONTEXT = '<a href="javascript:window.hostile=3">ctx</a>'
HOSTILE_ARGUMENTS = '-n 256 <i onmouseover="window.hostile=4">i</i>'

SCRATCH = tempfile.TemporaryDirectory()
RUNS = {}


def oclbench(args, env=None):
    return subprocess.run([os.path.join(BIN, "oclbench")] + args, capture_output=True,
                          text=True, timeout=600, env=dict(os.environ, **(env or {})))


def small_run(name, programs, env=None):
    """The programs, oclNBody at -n 256 and 512 (a sweep), five repetitions
    each, verified, with its JUnit file and the job summary beside it."""
    out = os.path.join(SCRATCH.name, name)
    junit = out + ".junit.xml"
    summary = out + ".summary.md"
    done = oclbench(["run", "--filter", programs, "--sweep",
                     "oclNBody:n=256..512:x2", "--repetitions", "5", "--warmup", "1",
                     "--quiet", "--output", out, "--junit", junit],
                    dict(env or {}, GITHUB_STEP_SUMMARY=summary))
    return {"dir": out, "junit": junit, "summary": summary, "done": done}


def setUpModule():
    RUNS["ok"] = small_run("ok", "^(oclNBody|oclKNearest2)$")
    # Every program run's first read-back corrupted: the verification runs fail.
    RUNS["corrupt"] = small_run("corrupt", "^oclNBody$",
                                {"LD_PRELOAD": FAULTCL, "FAULTCL_CORRUPT_READ": "1"})


def tearDownModule():
    SCRATCH.cleanup()


def results_of(run):
    with open(os.path.join(run["dir"], "results.json"), encoding="utf-8") as stream:
        return json.load(stream)


def case_keys(results):
    return list(dict.fromkeys((e["oclbench"]["program"], e["oclbench"]["arguments"],
                               e["oclbench"]["device_key"]) for e in results["benchmarks"]))


def variant(results, date, commit, factor=1.0, host=None):
    """The run again as of another date and commit, with peaks for its device
    (so that it has a roofline) and steady samples: each case's first time
    times factor, plus 0.1 % a repetition, with the interval of their median."""
    made = copy.deepcopy(results)
    context = made["context"]
    context["date"] = date
    context["oclbench"].update(git_commit=commit, git_dirty=False)
    if host:
        context["host_name"] = host
    for device in context["oclbench"]["devices"]:
        context["oclbench"].setdefault("peaks", {})[device["key"]] = dict(PEAKS)
    first = {}
    for entry in made["benchmarks"]:
        if entry["run_type"] == "iteration":
            time = first.setdefault(entry["run_name"], entry["real_time"])
            entry["real_time"] = time * factor * (1 + 0.001 * entry["repetition_index"])
        elif entry.get("aggregate_name") == "median":
            time = first[entry["run_name"]] * factor
            entry["oclbench"]["median_interval"] = {"low": time, "high": time * 1.004,
                                                    "coverage": 0.9375}
    return made


def write_json(name, content):
    path = os.path.join(SCRATCH.name, name)
    with open(path, "w", encoding="utf-8") as stream:
        stream.write(content if isinstance(content, str) else json.dumps(content))
    return path


def report(paths, out):
    done = oclbench(["report"] + paths + ["--output", out])
    return done, os.path.join(out, "index.html")


class Browser(unittest.TestCase):
    """Pages opened from the disk in headless Chromium."""

    @classmethod
    def setUpClass(cls):
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                         "--window-size=1400,1000"):
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        cls.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def open(self, path):
        """Loads the page; fails on a console error or a chart not drawn."""
        self.assertTrue(os.path.isfile(path), path)
        self.driver.get("file://" + os.path.abspath(path))
        WebDriverWait(self.driver, 30).until(lambda d: d.execute_script(
            "return document.readyState == 'complete'"))
        errors = [e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(errors, [])
        drawn = self.script("return [...document.querySelectorAll('div.chart')].map("
                            "c => c.querySelectorAll('svg.main-svg').length > 0)")
        self.assertTrue(all(drawn), drawn)
        return len(drawn)

    def script(self, code, *args):
        return self.driver.execute_script(code, *args)

    def case_rows(self):
        """(program, arguments, device, status, class) of each cases table row."""
        return [tuple(row) for row in self.script(
            "return [...document.querySelectorAll('table.cases tr:not(:first-child)')]"
            ".map(r => [...[...r.cells].slice(0, 3).map(c => c.textContent),"
            " r.querySelector('.status').textContent, r.className])")]

    def chart_traces(self):
        """Per chart, its title and its traces' names."""
        return self.script("return [...document.querySelectorAll('div.chart')].map(c => "
                           "[c.dataset.title, c.data.map(t => t.name)])")


class RunPages(Browser):
    def test_a_small_runs_page_lists_every_case_and_draws_every_chart(self):
        run = RUNS["ok"]
        self.assertEqual(run["done"].returncode, 0, run["done"].stdout + run["done"].stderr)
        page = os.path.join(run["dir"], "report.html")
        self.assertIn("wrote %s (1 run, " % page, run["done"].stdout)
        self.assertEqual(self.open(page), 3)  # the samples of both programs, oclNBody's sweep
        rows = self.case_rows()
        self.assertEqual([row[:3] for row in rows], case_keys(results_of(run)))
        self.assertEqual({row[3] for row in rows}, {"ok"})
        titles = [title for title, _ in self.chart_traces()]
        self.assertIn("oclNBody: samples per case", titles)
        # A run directory, and the default place of the page: report/ in it.
        done = oclbench(["report", run["dir"]])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.open(os.path.join(run["dir"], "report", "index.html")), 3)

    def test_failed_cases_are_marked(self):
        run = RUNS["corrupt"]
        self.assertEqual(run["done"].returncode, 1, run["done"].stdout + run["done"].stderr)
        self.open(os.path.join(run["dir"], "report.html"))
        rows = self.case_rows()
        self.assertEqual(len(rows), 2)
        self.assertEqual({(row[3], row[4]) for row in rows}, {("verify_failed", "failed")})
        marked = self.script("return [...document.querySelectorAll('table.cases tr.failed')]"
                             ".map(r => r.textContent)")
        self.assertTrue(all("\u2717" in row and "$Verify FAILED" in row for row in marked),
                        marked)


class AcrossRuns(Browser):
    def test_three_runs_where_the_last_is_slower(self):
        base = results_of(RUNS["ok"])
        paths = [write_json("trend%d.json" % i, variant(base, "2026-12-2%dT05:00:00Z" % i,
                                                        "c%d00000000" % i, factor))
                 for i, factor in ((3, 1.5), (1, 1.0), (2, 1.0))]  # not in date order
        done, page = report(paths, os.path.join(SCRATCH.name, "trend"))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        # Per case its trend, per program its samples, the sweep and the roofline.
        self.assertEqual(self.open(page), 3 + 3 * (2 + 1 + 1))
        regressions = self.script("return [...document.querySelectorAll('ul.regressions li')]"
                                  ".map(li => li.textContent)")
        self.assertEqual(len(regressions), 3, regressions)
        for line in regressions:
            self.assertIn("1.500x slower (SLOWER) in run 3 (2026-12-23T05:00:00Z, c300000000", line)
            self.assertIn("than in run 2 (2026-12-22T05:00:00Z, c200000000", line)
        intervals = self.script("return [...document.querySelectorAll('table.cases tr.ok')]"
                                "  .map(r => r.cells[5].textContent)")
        self.assertEqual(len(intervals), 3 * 3)
        self.assertTrue(all(text.endswith(" s (93.8 %)") for text in intervals), intervals)
        trends = [(title, names) for title, names in self.chart_traces()
                  if "slower than the run before" in names]
        self.assertEqual(len(trends), 3, self.chart_traces())
        marked = self.script("return [...document.querySelectorAll('div.chart')]"
                             ".flatMap(c => c.data.filter(t => t.name == "
                             "'slower than the run before').map(t => t.x))")
        self.assertEqual(marked, [["run 3: 2026-12-23T05:00:00Z, c300000000"]] * 3)

    def test_two_commits_and_one_device_key_on_two_machines(self):
        base = results_of(RUNS["ok"])
        key = base["context"]["oclbench"]["devices"][0]["key"]
        driver = "driver " + base["context"]["oclbench"]["devices"][0]["driver_version"]
        paths = [write_json("here.json", variant(base, "2026-12-21T05:00:00Z", "aaaa000000",
                                                 host="here")),
                 write_json("there.json", variant(base, "2026-12-22T05:00:00Z", "bbbb000000",
                                                  2.0, host="there"))]
        done, page = report(paths, os.path.join(SCRATCH.name, "machines"))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.open(page)
        ticks = self.script("return [...document.querySelectorAll('div.chart')].filter("
                            "c => c.data.some(t => t.name == 'median')).map(c => "
                            "[...c.querySelectorAll('.xtick text')].map(t => "
                            "[...t.querySelectorAll('tspan.line')].map(s => s.textContent)))")
        self.assertEqual(len(ticks), 3)
        for labels in ticks:
            self.assertEqual(labels, [["run 1", "2026-12-21T05:00:00Z", "aaaa000000", driver],
                                      ["run 2", "2026-12-22T05:00:00Z", "bbbb000000", driver]])
        table = self.script("return [...document.querySelectorAll('table.side-by-side tr')]"
                            ".map(r => [...r.cells].map(c => c.textContent))")
        self.assertIn("here", table[0][1])
        self.assertIn("there", table[0][2])
        self.assertEqual(len(table), 1 + 3, table)
        self.assertTrue(all(row[2].endswith("(2.000x)") for row in table[1:]), table)
        heading = self.script("return document.querySelector('#machines + h3').textContent")
        self.assertEqual(heading, key)


class Jobs(Browser):
    """A job's directory: two nodes' results (the second 1.5 times slower), a
    task cancelled before it wrote anything, one timed out with its directory
    only, one whose results.json is truncated (and that tasks.json lacks),
    and one whose verifications failed."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        steady = variant(results_of(RUNS["ok"]), "2026-12-31T23:05:00Z", "eeee000000")
        cls.device = steady["context"]["oclbench"]["devices"][0]["key"]
        # The base run as a run directory.
        os.makedirs(os.path.join(SCRATCH.name, "steady"))
        cls.run_dir = os.path.dirname(write_json(os.path.join("steady", "results.json"), steady))
        cls.job = job_fixture.write_job(os.path.join(SCRATCH.name, "job"), [
            ("node1", "results", "COMPLETED", steady),
            ("node2", "results", "COMPLETED", job_fixture.scaled(steady, 1.5)),
            ("node3", "nothing", "CANCELLED", None),
            ("node4", "no results", "TIMEOUT", None),
            ("node5", "truncated", None, steady),
            ("node6", "results", "FAILED", results_of(RUNS["corrupt"]))])

    def rows(self, table):
        return self.script("return [...document.querySelectorAll('table.%s tr')].map("
                           "r => [...r.cells].map(c => c.textContent))" % table)

    def test_the_page_shows_every_node_and_names_each_task_without_results(self):
        page = os.path.join(self.job, "report.html")
        done = oclbench(["report", self.job, "--page", page])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("wrote %s (3 runs, " % page, done.stdout)
        self.open(page)
        tasks = self.rows("tasks")[1:]
        self.assertEqual([row[:4] for row in tasks], [
            ["0", "node1", "complete", "COMPLETED, exit code 0:0"],
            ["1", "node2", "complete", "COMPLETED, exit code 0:0"],
            ["2", "node3", "\u2717 missing", "CANCELLED, exit code 0:15, cancelled by the test"],
            ["3", "node4", "\u2717 missing", "TIMEOUT, exit code 0:15, timeout by the test"],
            ["4", "node5", "\u2717 damaged", "-"],
            ["5", "node6", "complete", "FAILED, exit code 0:15, failed by the test"]])
        self.assertEqual(tasks[2][4], "no directory")
        self.assertEqual(tasks[3][4], "node4-3/ holds no results.json")
        self.assertIn("node5-4/results.json: is not JSON or is truncated", tasks[4][4])
        # Each program on every node: one table, node2's medians 1.5 times node1's;
        # node6's oclNBody failed its verifications, and it ran no oclKNearest2.
        nodes = self.rows("nodes")
        self.assertEqual([row[0] for row in nodes], [
            "node", "node1 (task 0)", "node2 (task 1)", "node6 (task 5)",
            "node", "node1 (task 0)", "node2 (task 1)"])
        self.assertEqual(nodes[0][3:], ["oclNBody -n 256", "oclNBody -n 512"])
        self.assertEqual(nodes[1][1], self.device)
        self.assertTrue(all(cell.endswith(" s (1.500x)") for cell in nodes[2][3:]), nodes)
        self.assertEqual(nodes[3][3:], ["-", "-"])
        # Each complete task's own section, with its scheduler context.
        self.assertEqual(self.script(
            "return [...document.querySelectorAll('table.context tr')].filter("
            "r => r.cells[0].textContent == 'scheduler').map(r => r.cells[1].textContent)"),
            ["slurm, job %d, array job 123, task %d, node node%d" % (1000 + task, task, task + 1)
             for task in (0, 1, 5)])
        traces = dict(self.chart_traces())
        self.assertEqual(traces["oclNBody: samples on every node"],
                         [self.device + " @ node1", self.device + " @ node2"])
        self.assertEqual(len(traces["oclNBody on every node: sweep of -n"]), 2 * 3)
        # A damaged file named on the command line still stops the report.
        damaged = os.path.join(self.job, "node5-4", "results.json")
        done, _ = report([damaged], os.path.join(SCRATCH.name, "damaged"))
        self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
        self.assertIn(damaged + ": is not JSON or is truncated", done.stderr)

    def test_a_sixteen_node_job_page_weighs_under_5_mb_and_draws(self):
        job = job_fixture.nodes_job(os.path.join(SCRATCH.name, "job16"), results_of(RUNS["ok"]),
                                    16)
        page = os.path.join(job, "report.html")
        done = oclbench(["report", job, "--page", page])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertLess(os.path.getsize(page), 5 * 10 ** 6)
        self.assertEqual(self.open(page), 3)  # every node in each program's charts
        self.assertEqual([row[2] for row in self.rows("tasks")[1:]], ["complete"] * 16)
        self.assertEqual(len(self.rows("nodes")), 2 * (1 + 16))  # oclNBody, oclKNearest2

    def test_compare_over_the_job(self):
        missing = ["job 123, task %d on node%d" % (task, task + 1) for task in (2, 3, 4)]
        slower = ["%s on %s @ node2" % (case, self.device)
                  for case in ("oclNBody -n 256", "oclNBody -n 512", "oclKNearest2")]
        failed = ["node6: oclNBody/n:%d/device:%s" % (n, self.device) for n in (256, 512)]
        table = [
            # name, the sides, failed test cases, all test cases
            ("a run against the job", [self.run_dir, self.job], missing + slower,
             3 + 6 + 3),  # node6: its two failed cases and oclKNearest2 noted
            ("the job against itself", [self.job, self.job], missing, 3 + 3 + 6 + 2),
            ("the job alone", [self.job], missing + failed, 3 + 3 + 3 + 2)]
        for name, sides, failures, count in table:
            with self.subTest(name):
                junit = os.path.join(SCRATCH.name, "job-junit.xml")
                done = oclbench(["compare"] + sides + ["--junit", junit])
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertIn("job 123, task 2 on node3: missing: no directory (SLURM: "
                              "CANCELLED, exit code 0:15, cancelled by the test)", done.stdout)
                cases = ElementTree.parse(junit).getroot().find("testsuite").findall("testcase")
                self.assertEqual(len(cases), count, [case.get("name") for case in cases])
                self.assertEqual(sorted(case.get("name") for case in cases
                                        if case.find("failure") is not None), sorted(failures))
                self.assertIn("CANCELLED", next(case for case in cases if case.get(
                    "name") == missing[0]).find("failure").get("message"))


def hostile(results):
    """The run's texts replaced by markup and script."""
    made = variant(results, "2026-12-21T05:00:00Z", "cccc000000")
    own = made["context"]["oclbench"]
    key = own["devices"][0]["key"]
    own["devices"][0].update(key=HOSTILE_DEVICE, device_name=HOSTILE_DEVICE,
                             platform_name=HOSTILE_CONTEXT, driver_version=HOSTILE_CONTEXT)
    own["peaks"] = {HOSTILE_DEVICE: own["peaks"][key]}
    own["user_context"] = {HOSTILE_CONTEXT: HOSTILE_CONTEXT}
    made["context"]["host_name"] = HOSTILE_CONTEXT
    for entry in made["benchmarks"]:
        fields = entry["oclbench"]
        fields.update(device_key=HOSTILE_DEVICE, error_line=HOSTILE_ERROR,
                      reason=HOSTILE_ERROR, note=HOSTILE_CONTEXT)
        if fields["program"] == "oclKNearest2":
            fields["arguments"] = HOSTILE_ARGUMENTS
        entry["name"] = entry["name"].replace(key, HOSTILE_DEVICE)
    return made


class Hostile(Browser):
    def test_markup_and_script_in_a_results_file_show_as_text(self):
        path = write_json("hostile.json", hostile(results_of(RUNS["ok"])))
        done, page = report([path], os.path.join(SCRATCH.name, "hostile"))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(self.open(page), 4)  # with the roofline of its peaks
        text = self.script("return document.body.innerText")
        for typed in (HOSTILE_DEVICE, HOSTILE_ERROR, HOSTILE_CONTEXT, HOSTILE_ARGUMENTS):
            self.assertIn(typed, text)
        # Only the page's own two scripts; no element the texts would have made.
        self.assertEqual(self.script("return document.scripts.length"), 2)
        self.assertEqual(self.script("return document.querySelectorAll("
                                     "'img, b, i, a[href^=javascript]').length"), 0)
        # The charts' titles, legends, tick labels and hover texts, as typed.
        roofline = "Roofline: " + HOSTILE_DEVICE
        self.assertIn(roofline, self.script(
            "return [...document.querySelectorAll('.gtitle')].map(t => t.textContent)"))
        self.assertIn("oclKNearest2 " + HOSTILE_ARGUMENTS, self.script(
            "return [...document.querySelectorAll('.legendtext')].map(t => t.textContent)"))
        self.assertIn(HOSTILE_ARGUMENTS, self.script(
            "return [...document.querySelectorAll('.xtick text')].map(t => t.textContent)"))
        hovered = self.script(
            "const chart = [...document.querySelectorAll('div.chart')].find("
            "  c => c.dataset.title == arguments[0]);"
            "const point = chart.data.findIndex(t => t.mode == 'markers');"
            "Plotly.Fx.hover(chart, [{curveNumber: point, pointNumber: 0}]);"
            "return chart.querySelector('.hovertext').textContent", roofline)
        self.assertIn("device: " + HOSTILE_DEVICE, hovered)
        self.assertIsNone(self.script("return window.hostile"))
        self.assertEqual([e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"],
                         [])


class CiOutputs(unittest.TestCase):
    def junit(self, path):
        suite = ElementTree.parse(path).getroot().find("testsuite")
        return suite, suite.findall("testcase")

    def test_run_junit_has_a_case_per_case_and_fails_a_failed_verification(self):
        for name, failures in (("ok", 0), ("corrupt", 2)):
            with self.subTest(name):
                run = RUNS[name]
                suite, cases = self.junit(run["junit"])
                keys = case_keys(results_of(run))
                self.assertEqual(len(cases), len(keys))
                self.assertEqual(suite.get("tests"), str(len(keys)))
                self.assertEqual(suite.get("failures"), str(failures))
                failed = [case.find("failure") for case in cases
                          if case.find("failure") is not None]
                self.assertEqual(len(failed), failures)
                for failure in failed:
                    self.assertTrue(failure.get("message").startswith(
                        "verify_failed: $Verify FAILED"), failure.get("message"))
                with open(run["summary"], encoding="utf-8") as stream:
                    summary = stream.read()
                self.assertTrue(summary.startswith("## oclbench run\n\n| program |"), summary)

    def test_compare_junit_fails_a_slower_case(self):
        base = results_of(RUNS["ok"])
        before = write_json("before.json", variant(base, "2026-12-25T05:00:00Z", "cccc"))
        after = write_json("after.json", variant(base, "2026-12-26T05:00:00Z", "dddd", 1.5))
        junit = os.path.join(SCRATCH.name, "compare.xml")
        summary = os.path.join(SCRATCH.name, "compare.md")
        done = subprocess.run([os.path.join(BIN, "oclbench"), "compare", before, after,
                               "--junit", junit], capture_output=True, text=True, timeout=120,
                              env=dict(os.environ, GITHUB_STEP_SUMMARY=summary))
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        suite, cases = self.junit(junit)
        self.assertEqual(len(cases), 3)
        self.assertEqual(suite.get("failures"), "3")
        for case in cases:
            self.assertTrue(case.find("failure").get("message").startswith("SLOWER"))
        with open(summary, encoding="utf-8") as stream:
            self.assertIn("| SLOWER |", stream.read())


class BadInput(unittest.TestCase):
    def test_bad_files_give_one_line_exit_2_and_no_page(self):
        empty = results_of(RUNS["ok"])
        empty["benchmarks"] = []
        odd_devices = results_of(RUNS["ok"])
        odd_devices["context"]["oclbench"]["devices"] = "cpu"
        table = malformed_files() + [
            ("an empty list", empty, "empty 'benchmarks' list"),
            ("devices that are not a list", odd_devices,
             "'context.oclbench.devices' is not a list")]
        good = os.path.join(RUNS["ok"]["dir"], "results.json")
        for name, content, named in table:
            with self.subTest(name):
                path = write_json("bad.json", content)
                out = os.path.join(SCRATCH.name, "bad-page")
                done, page = report([good, path], out)
                self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
                lines = done.stderr.strip().splitlines()
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertIn(path, lines[0])
                self.assertIn(named, lines[0])
                self.assertFalse(os.path.exists(out))

    def test_a_directory_without_results(self):
        done, _ = report([SCRATCH.name], os.path.join(SCRATCH.name, "none"))
        self.assertEqual(done.returncode, 2)
        self.assertIn(SCRATCH.name + ": a directory without results.json", done.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
