#!/usr/bin/python3
"""oclbench compare BASE.json NEW.json... [--threshold 5%] [--by device] [--json FILE]

Per case (program, arguments, device) the sample counts, the two medians,
their ratio NEW/BASE with its 95 % bootstrap interval, the Mann-Whitney U
test's p-value on the samples and a verdict, then the geometric mean of the ratios. A case with fewer samples than
the U test needs to reach p < 0.05 is inconclusive. Exit status 1 when a case
is slower beyond the threshold with p < 0.05, or inconclusive and slower
beyond it; 0 otherwise, 2 for bad input."""

import argparse
import json
import os
import sys

import numpy
from scipy.stats import bootstrap, gmean

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, "/usr/share/benchmark")

import oclbench_ci as ci  # noqa: E402
import oclbench_results as results  # noqa: E402
from gbench import report  # noqa: E402  Google Benchmark's U test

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
    parser.add_argument("files", nargs="+", metavar="FILE.json")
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
    if options.by is None and len(options.files) < 2:
        parser.error("give a base file and at least one new file")
    return options


def p_value(base, new):
    """The U test's two-sided p-value on the times, None below two samples each."""
    _, _, time_pvalue = report.calc_utest([base.cpu_times, new.cpu_times],
                                          [base.times, new.times])
    return time_pvalue


def ratio_interval(base, new):
    """The percentile bootstrap interval of median(new) / median(base), each
    side resampled on its own; None below two samples a side."""
    if len(base.times) < 2 or len(new.times) < 2:
        return None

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
    _, _, pvalue = report.calc_utest([low, high], [low, high])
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
        self.device = base.device if base.device == new.device else (
            base.device + " -> " + new.device)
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
            notes.append("%s on %s: only in the base" % (base.label(), base.device))
            continue
        if not base.ok or not new.ok:
            side = base if not base.ok else new
            notes.append("%s on %s: not compared, %s" % (
                base.label(), base.device, side.why_not_run()))
            continue
        if base.median() <= 0 or new.median() <= 0:
            notes.append("%s on %s: not compared, a median time of 0" % (base.label(), base.device))
            continue
        rows.append(Row(base, new, threshold))
        ratios.append(rows[-1].ratio)
    for key, new in new_cases.items():
        if key not in base_cases:
            notes.append("%s on %s: only in the new results" % (new.label(), new.device))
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


def summary_lines(rows, notes, ratios, threshold):
    """The notes, the geometric mean and the line that counts the verdicts."""
    lines = ["note: " + note for note in notes]
    if ratios:
        lines.append("geometric mean of new/base: %.4f over %d cases" % (gmean(ratios),
                                                                        len(ratios)))
    lines.append(count_line(rows, threshold))
    return lines


def print_table(rows, notes, ratios, threshold):
    table = table_of(rows)
    widths = [max(len(line[i]) for line in table) for i in range(len(table[0]))]
    for line in table:
        print("  ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip())
    for line in summary_lines(rows, notes, ratios, threshold):
        print(line)
    return sum(1 for row in rows if row.fails())


def write_json(path, rows, notes, ratios, threshold):
    """Every row, the notes and the summary line, for tools and reports."""
    document = {"threshold": threshold, "alpha": ALPHA, "confidence": CONFIDENCE,
                "rows": [row.as_json() for row in rows], "notes": notes,
                "geometric_mean": float(gmean(ratios)) if ratios else None,
                "failing": sum(1 for row in rows if row.fails()),
                "summary": count_line(rows, threshold)}
    with open(path, "w", encoding="utf-8") as stream:
        json.dump(document, stream, indent=2)
        stream.write("\n")


def junit_cases(rows, notes, threshold):
    """A test case per compared case (a failure where it fails the comparison),
    and per note (skipped)."""
    cases = []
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


def ci_outputs(options, rows, notes, ratios):
    """--junit's file, and the table appended to the job summary where there is one."""
    if options.junit:
        ci.write_junit(options.junit, "oclbench compare", junit_cases(rows, notes,
                                                                      options.threshold))
    lines = summary_lines(rows, notes, ratios, options.threshold)
    ci.append_step_summary("## oclbench compare\n\n" + ci.markdown_table(table_of(rows)) + "\n" +
                           "".join("- %s\n" % line for line in lines))


def cases_to_compare(options, files):
    if options.by != "device":
        base = results.gather(files[:1])
        return base, results.gather(files[1:])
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
    return per_device[keys[0]], per_device[keys[1]]


def main(argv):
    options = parse_arguments(argv)
    try:
        files = results.load_all(options.files)
        base, new = cases_to_compare(options, files)
    except results.BadInput as error:
        print("oclbench compare: %s" % error, file=sys.stderr)
        return 2
    rows, notes, ratios = compare(base, new, options.threshold)
    failing = print_table(rows, notes, ratios, options.threshold)
    try:
        if options.json:
            write_json(options.json, rows, notes, ratios, options.threshold)
        ci_outputs(options, rows, notes, ratios)
    except OSError as error:
        print("oclbench compare: %s: %s" % (error.filename, error.strerror), file=sys.stderr)
        return 2
    return 1 if failing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
