#!/usr/bin/python3
"""oclbench compare BASE NEW... [--threshold 5%] [--by device] [--json FILE] [--junit FILE]
oclbench compare JOBDIR --junit FILE

Per case (program, arguments, device) the sample counts, the two medians,
their ratio NEW/BASE with its 95 % bootstrap interval, the Mann-Whitney U
test's p-value on the samples and a verdict, then the geometric mean of the ratios. A case with fewer samples than
the U test needs to reach p < 0.05 is inconclusive. Exit status 1 when a case
is slower beyond the threshold with p < 0.05, or inconclusive and slower
beyond it; 0 otherwise, 2 for bad input. BASE and NEW are results files, run
directories or job directories (job.json); a job's cases are matched by node
too where both sides are jobs, else every node's against the other side's
case, and a task of the new job without complete results fails (exit 1). A
job directory alone: its tasks and cases, checked as a CI step, into --junit."""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, "/usr/share/benchmark")

import oclbench_ci as ci  # noqa: E402
import oclbench_job as job  # noqa: E402
import oclbench_results as results  # noqa: E402

ALPHA = 0.05
CONFIDENCE = 0.95
BOOTSTRAP_RESAMPLES = 10000
BOOTSTRAP_SEED = 20  # fixed: the same samples always give the same interval


def parse_threshold(text):
    value = text.strip()
    if value.endswith("%"):
        value = value[:-1]
    try:
        number = float(value) / 100
    except ValueError:
        raise argparse.ArgumentTypeError("not a percentage: %s" % text)
    if number < 0:
        raise argparse.ArgumentTypeError("a negative threshold: %s" % text)
    return number


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="oclbench compare", description=__doc__.split("\n\n")[1])
    parser.add_argument("files", nargs="+", metavar="RESULTS",
                        help="results files, run directories or job directories")
    parser.add_argument("--threshold", type=parse_threshold, default=0.05,
                        help="slowdown that fails the comparison (default 5%%)")
    parser.add_argument("--by", choices=["device"],
                        help="compare two devices of one results file")
    parser.add_argument("--devices", metavar="BASE,NEW",
                        help="with --by device: the two device keys (default: the first two)")
    parser.add_argument("--json", metavar="FILE",
                        help="also write every row and the summary line to FILE as JSON")
    parser.add_argument("--junit", metavar="FILE",
                        help="also write the cases as JUnit XML (SLOWER ones fail)")
    options = parser.parse_args(argv)
    if options.by is None and len(options.files) < 2 and not job.is_job(options.files[0]):
        parser.error("give a base file and at least one new file, or a job directory")
    if options.json and options.by is None and len(options.files) < 2:
        parser.error("--json writes a comparison: give a base and new results")
    return options


# numpy, scipy and Google Benchmark's U test (which loads scipy) are imported
# where they are used: a second of start-up that bad input need not wait for.
def u_test(cpu_times, times):
    """Google Benchmark's U test: (CPU time's, time's, time's p-value)."""
    from gbench import report

    return report.calc_utest(cpu_times, times)


def geometric_mean(ratios):
    from scipy.stats import gmean

    return gmean(ratios)


def p_value(base, new):
    """The U test's two-sided p-value on the times, None below two samples each."""
    _, _, time_pvalue = u_test([base.cpu_times, new.cpu_times], [base.times, new.times])
    return time_pvalue


def ratio_interval(base, new):
    """The percentile bootstrap interval of median(new) / median(base), each
    side resampled on its own; None below two samples a side."""
    if len(base.times) < 2 or len(new.times) < 2:
        return None
    import numpy
    from scipy.stats import bootstrap

    def ratio_of_medians(new_times, base_times, axis):
        return numpy.median(new_times, axis=axis) / numpy.median(base_times, axis=axis)

    result = bootstrap((new.times, base.times), ratio_of_medians, vectorized=True,
                       n_resamples=BOOTSTRAP_RESAMPLES, confidence_level=CONFIDENCE,
                       method="percentile", random_state=numpy.random.default_rng(BOOTSTRAP_SEED))
    return (float(result.confidence_interval.low), float(result.confidence_interval.high))


def smallest_p(base_count, new_count):
    """The smallest p-value the U test can give at these sample counts: that of
    two sets of samples wholly apart (1 where it gives none)."""
    low = [float(i) for i in range(base_count)]
    high = [float(base_count + i) for i in range(new_count)]
    _, _, pvalue = u_test([low, high], [low, high])
    return 1.0 if pvalue is None else pvalue


def samples_needed(base_count, new_count):
    """The fewest samples a side (a side with more keeps its own) at which the
    U test can reach p < ALPHA."""
    count = 2
    while smallest_p(max(base_count, count), max(new_count, count)) >= ALPHA:
        count += 1
    return count


class Row:
    """One compared case."""

    def __init__(self, base, new, threshold):
        self.label = base.label()
        self.device = new.where() if base.device == new.device else (
            base.where() + " -> " + new.where())
        self.counts = (len(base.times), len(new.times))
        self.medians = (base.median(), new.median())
        self.ratio = new.median() / base.median()
        self.interval = ratio_interval(base, new)
        self.p = p_value(base, new)
        self.slowdown = self.ratio > 1 + threshold
        self.needed = None
        if smallest_p(*self.counts) >= ALPHA:
            self.verdict = "inconclusive"
            self.needed = samples_needed(*self.counts)
        elif self.p < ALPHA and self.slowdown:
            self.verdict = "SLOWER"
        elif self.p < ALPHA and self.ratio < 1 - threshold:
            self.verdict = "faster"
        elif self.slowdown or self.ratio < 1 - threshold:
            self.verdict = "noisy"  # beyond the threshold, but within the samples' spread
        else:
            self.verdict = "same"

    def fails(self):
        """Whether the case makes the comparison fail: slower, or possibly slower
        where the samples are too few to tell."""
        return self.verdict == "SLOWER" or (self.verdict == "inconclusive" and self.slowdown)

    def cells(self):
        verdict = self.verdict
        if self.needed is not None:
            verdict += " (needs %d a side)" % self.needed
        return (self.label, self.device, "%d/%d" % self.counts, "%.6g" % self.medians[0],
                "%.6g" % self.medians[1], "%.3f" % self.ratio,
                "-" if self.interval is None else "%.3f-%.3f" % self.interval,
                "-" if self.p is None else "%.4f" % self.p, verdict)

    def as_json(self):
        return {"case": self.label, "device": self.device,
                "samples": {"base": self.counts[0], "new": self.counts[1]},
                "base_median_s": self.medians[0], "new_median_s": self.medians[1],
                "ratio": self.ratio,
                "interval": None if self.interval is None else {
                    "low": self.interval[0], "high": self.interval[1],
                    "confidence": CONFIDENCE},
                "p_value": None if self.p is None else float(self.p),
                "verdict": self.verdict, "samples_needed": self.needed, "fails": self.fails()}


def compare(base_cases, new_cases, threshold):
    """Rows, notes, ratios."""
    rows, notes, ratios = [], [], []
    for key, base in base_cases.items():
        new = new_cases.get(key)
        if new is None:
            notes.append("%s on %s: only in the base" % (base.label(), base.where()))
            continue
        if not base.ok or not new.ok:
            side = base if not base.ok else new
            notes.append("%s on %s: not compared, %s" % (
                base.label(), new.where(), side.why_not_run()))
            continue
        if base.median() <= 0 or new.median() <= 0:
            notes.append("%s on %s: not compared, a median time of 0" % (base.label(),
                                                                         new.where()))
            continue
        rows.append(Row(base, new, threshold))
        ratios.append(rows[-1].ratio)
    for key, new in new_cases.items():
        if key not in base_cases:
            notes.append("%s on %s: only in the new results" % (new.label(), new.where()))
    return rows, notes, ratios


def count_line(rows, threshold):
    """The last line: how many cases are slower, and how many could not be told."""
    slower = sum(1 for row in rows if row.verdict == "SLOWER")
    line = "%d of %d cases slower by more than %g%% with p < %g" % (
        slower, len(rows), threshold * 100, ALPHA)
    inconclusive = [row for row in rows if row.verdict == "inconclusive"]
    if inconclusive:
        groups = {}
        for row in inconclusive:
            counts = groups.setdefault(row.needed, [])
            if "%d/%d" % row.counts not in counts:
                counts.append("%d/%d" % row.counts)
        needs = ", ".join("%d a side at %s samples" % (needed, ", ".join(counts))
                          for needed, counts in sorted(groups.items()))
        line += "; %d inconclusive, %d of them slower by more than %g%% " \
                "(the U test needs %s for p < %g)" % (
                    len(inconclusive), sum(1 for row in inconclusive if row.slowdown),
                    threshold * 100, needs, ALPHA)
    noisy = sum(1 for row in rows if row.verdict == "noisy")
    if noisy:
        line += "; %d noisy (beyond %g%% but p >= %g)" % (noisy, threshold * 100, ALPHA)
    return line


def table_of(rows):
    """The header and each row's cells, as text."""
    header = ("case", "device", "samples", "base median s", "new median s", "new/base",
              "95% interval", "p-value", "verdict")
    return [header] + [row.cells() for row in rows]


def summary_lines(rows, notes, ratios, threshold, problems=()):
    """The notes, the tasks without complete results, the geometric mean and
    the line that counts the verdicts."""
    lines = ["note: " + note for note in notes]
    lines += ["%s, %s: %s" % (name, task.name(), task.what_is_wrong())
              for name, task, _ in problems]
    if ratios:
        lines.append("geometric mean of new/base: %.4f over %d cases"
                     % (geometric_mean(ratios), len(ratios)))
    line = count_line(rows, threshold)
    failing = sum(1 for *_, fails in problems if fails)
    if failing:
        line += "; %d task%s of the new job without complete results" % (
            failing, "s" if failing > 1 else "")
    lines.append(line)
    return lines


def print_lines(table, lines):
    widths = [max(len(line[i]) for line in table) for i in range(len(table[0]))]
    for line in table:
        print("  ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip())
    for line in lines:
        print(line)


def problems_of(jobs):
    """(name, task, fails) of each task without complete results: the new
    job's fail, the base job's are noted."""
    return [("%sjob %s" % ("base " if side == "base" else "", found.job_id), task, side == "new")
            for side, found in jobs.items() for task in found.problems()]


def write_json(path, rows, notes, ratios, threshold, jobs):
    """Every row, the notes and the summary line, for tools and reports (and
    the jobs' tasks without complete results, where a side is a job)."""
    document = {"threshold": threshold, "alpha": ALPHA, "confidence": CONFIDENCE,
                "rows": [row.as_json() for row in rows], "notes": notes,
                "geometric_mean": float(geometric_mean(ratios)) if ratios else None,
                "failing": sum(1 for row in rows if row.fails()),
                "summary": count_line(rows, threshold)}
    for side, found in jobs.items():
        document["%s_tasks_without_results" % side] = found.problem_json()
    with open(path, "w", encoding="utf-8") as stream:
        json.dump(document, stream, indent=2)
        stream.write("\n")


def task_cases(problems):
    """A test case per task without complete results: failed in the new job,
    skipped in the base one."""
    return [ci.TestCase("%s, %s" % (name, task.name()), "oclbench.job",
                        failure=task.what_is_wrong() if fails else None,
                        skipped=None if fails else task.what_is_wrong())
            for name, task, fails in problems]


def junit_cases(rows, notes, threshold, problems=()):
    """A test case per compared case (a failure where it fails the comparison),
    per note (skipped) and per task without complete results."""
    cases = task_cases(problems)
    for row in rows:
        failure = None
        if row.fails():
            failure = "%s: new/base %.3f, p %s, beyond the threshold of %g%%" % (
                row.cells()[-1], row.ratio, "-" if row.p is None else "%.4f" % row.p,
                threshold * 100)
        cases.append(ci.TestCase("%s on %s" % (row.label, row.device), "oclbench.compare",
                                 failure=failure))
    for note in notes:
        name, _, why = note.rpartition(": ")
        cases.append(ci.TestCase(name or note, "oclbench.compare", skipped=why))
    return cases


def ci_outputs(options, junit, table, lines):
    """--junit's file, and the table appended to the job summary where there is one."""
    if options.junit:
        ci.write_junit(options.junit, "oclbench compare", junit)
    ci.append_step_summary("## oclbench compare\n\n" + ci.markdown_table(table) + "\n" +
                           "".join("- %s\n" % line for line in lines))


def side_cases(paths):
    """The cases of results files and run directories, or of one job
    directory (keyed by node too), and the job where it is one."""
    if not any(job.is_job(path) for path in paths):
        return results.gather(results.load_all([results.results_path(p) for p in paths])), None
    if len(paths) > 1:
        raise results.BadInput("%s: a job directory is compared alone, not pooled with "
                               "other results" % ", ".join(paths))
    found = job.load_job(paths[0])
    return found.cases(), found


def cases_to_compare(options):
    """The base's and the new cases, and the jobs among them by side. A run
    against a job: its cases against each node's."""
    if options.by != "device":
        base, base_job = side_cases(options.files[:1])
        new, new_job = side_cases(options.files[1:])
        if new_job and not base_job:
            base = job.per_node(base, new_job.places())
        elif base_job and not new_job:
            new = job.per_node(new, base_job.places())
        jobs = {side: found for side, found in (("base", base_job), ("new", new_job)) if found}
        return base, new, jobs
    files = results.load_all(options.files)
    per_device = results.gather(files, by_device=True)
    keys = [key for key in results.devices_of(files) if key in per_device]
    keys += [key for key in per_device if key not in keys]
    if options.devices:
        keys = options.devices.split(",")
        missing = [key for key in keys if key not in per_device]
        if len(keys) != 2 or missing:
            raise results.BadInput("--devices names %s, not two devices of the results" %
                                   options.devices)
    if len(keys) < 2:
        raise results.BadInput("%s: --by device needs two devices, found %d" % (
            ", ".join(options.files), len(keys)))
    return per_device[keys[0]], per_device[keys[1]], {}


def run_case(task, case):
    """A job's task's case as a test case: failed unless ok, unsupported or skipped."""
    status = case.fields["status"]
    why = "%s: %s" % (status, case.fields.get("reason", "")) if status != "ok" else None
    fails = status not in ("ok", "unsupported", "skipped")
    return ci.TestCase("%s: %s" % (task.place or "task %d" % task.task_id, case.name),
                       "oclbench." + case.program, failure=why if fails else None,
                       skipped=None if fails else why,
                       detail=str(case.fields.get("error_line", "")) if fails else "")


def job_outputs(options, found):
    """A job alone: a line per task, and a test case per task and case and per
    task without complete results. Exit status 1 where one fails."""
    problems = problems_of({"new": found})
    junit = task_cases(problems)
    table = [("task", "node", "results", "cases", "not ok", "SLURM")]
    for task in found.tasks:
        cases = results.gather([task.data]).values() if task.complete else []
        junit += [run_case(task, case) for case in cases]
        table.append((str(task.task_id), task.place or "-", task.problem or "complete",
                      str(len(cases)), str(sum(1 for case in cases if not case.ok)),
                      task.scheduler_state() or "-"))
    lines = summary_lines([], [], [], options.threshold, problems)[:-1]
    failing = sum(1 for case in junit if case.failure is not None)
    lines.append("job %s: %d of %d tasks without complete results, %d failed test cases" % (
        found.job_id, len(problems), len(found.tasks), failing))
    print_lines(table, lines)
    ci_outputs(options, junit, table, lines)
    return 1 if failing else 0


def main(argv):
    options = parse_arguments(argv)
    try:
        if options.by is None and len(options.files) == 1:
            return job_outputs(options, job.load_job(options.files[0]))
        base, new, jobs = cases_to_compare(options)
    except results.BadInput as error:
        print("oclbench compare: %s" % error, file=sys.stderr)
        return 2
    except OSError as error:
        print("oclbench compare: %s: %s" % (error.filename, error.strerror), file=sys.stderr)
        return 2
    rows, notes, ratios = compare(base, new, options.threshold)
    problems = problems_of(jobs)
    lines = summary_lines(rows, notes, ratios, options.threshold, problems)
    print_lines(table_of(rows), lines)
    failing = sum(1 for row in rows if row.fails()) + sum(1 for *_, fails in problems if fails)
    try:
        if options.json:
            write_json(options.json, rows, notes, ratios, options.threshold, jobs)
        ci_outputs(options, junit_cases(rows, notes, options.threshold, problems),
                   table_of(rows), lines)
    except OSError as error:
        print("oclbench compare: %s: %s" % (error.filename, error.strerror), file=sys.stderr)
        return 2
    return 1 if failing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
