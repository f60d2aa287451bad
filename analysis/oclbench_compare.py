#!/usr/bin/python3
"""oclbench compare BASE.json NEW.json... [--threshold 5%] [--by device]

Per case (program, arguments, device) the two medians, their ratio NEW/BASE,
the Mann-Whitney U test's p-value on the samples, and the geometric mean of
the ratios. Exit status 1 when a case is slower beyond the threshold with
p < 0.05, 0 otherwise, 2 for bad input."""

import argparse
import os
import sys

from scipy.stats import gmean

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, "/usr/share/benchmark")

import oclbench_ci as ci  # noqa: E402
import oclbench_results as results  # noqa: E402
from gbench import report  # noqa: E402  Google Benchmark's U test

ALPHA = 0.05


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


def compare(base_cases, new_cases, threshold):
    """Rows (label, device, base median, new median, ratio, p, verdict), notes, ratios."""
    rows, notes, ratios = [], [], []
    for key, base in base_cases.items():
        new = new_cases.get(key)
        if new is None:
            notes.append("%s on %s: only in the base" % (base.label(), base.device))
            continue
        if not base.ok or not new.ok:
            side = base if not base.ok else new
            notes.append("%s on %s: not compared, %s" % (
                base.label(), base.device, "/".join(sorted(set(side.statuses)))))
            continue
        if base.median() <= 0 or new.median() <= 0:
            notes.append("%s on %s: not compared, a median time of 0" % (base.label(), base.device))
            continue
        ratio = new.median() / base.median()
        p = p_value(base, new)
        verdict = "same"
        if p is not None and p < ALPHA and ratio > 1 + threshold:
            verdict = "SLOWER"
        elif p is not None and p < ALPHA and ratio < 1 - threshold:
            verdict = "faster"
        ratios.append(ratio)
        device = base.device if base.device == new.device else base.device + " -> " + new.device
        rows.append((base.label(), device, base.median(), new.median(), ratio, p, verdict))
    for key, new in new_cases.items():
        if key not in base_cases:
            notes.append("%s on %s: only in the new results" % (new.label(), new.device))
    return rows, notes, ratios


def table_of(rows):
    """The header and each row's cells, as text."""
    header = ("case", "device", "base median s", "new median s", "new/base", "p-value", "verdict")
    return [header] + [(r[0], r[1], "%.6g" % r[2], "%.6g" % r[3], "%.3f" % r[4],
                        "-" if r[5] is None else "%.4f" % r[5], r[6]) for r in rows]


def summary_lines(rows, notes, ratios, threshold):
    """The notes, the geometric mean and the count of slower cases."""
    lines = ["note: " + note for note in notes]
    if ratios:
        lines.append("geometric mean of new/base: %.4f over %d cases" % (gmean(ratios),
                                                                        len(ratios)))
    lines.append("%d of %d cases slower by more than %g%% with p < %g" % (
        slower_count(rows), len(rows), threshold * 100, ALPHA))
    return lines


def slower_count(rows):
    return sum(1 for r in rows if r[6] == "SLOWER")


def print_table(rows, notes, ratios, threshold):
    table = table_of(rows)
    widths = [max(len(line[i]) for line in table) for i in range(len(table[0]))]
    for line in table:
        print("  ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip())
    for line in summary_lines(rows, notes, ratios, threshold):
        print(line)
    return slower_count(rows)


def junit_cases(rows, notes, threshold):
    """A test case per compared case (SLOWER a failure), and per note (skipped)."""
    cases = []
    for r in rows:
        failure = None
        if r[6] == "SLOWER":
            failure = "SLOWER: new/base %.3f, p %.4f, beyond the threshold of %g%%" % (
                r[4], r[5], threshold * 100)
        cases.append(ci.TestCase("%s on %s" % (r[0], r[1]), "oclbench.compare", failure=failure))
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
    slower = print_table(rows, notes, ratios, options.threshold)
    try:
        ci_outputs(options, rows, notes, ratios)
    except OSError as error:
        print("oclbench compare: %s: %s" % (error.filename, error.strerror), file=sys.stderr)
        return 2
    return 1 if slower else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
