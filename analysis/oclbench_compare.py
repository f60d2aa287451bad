#!/usr/bin/python3
"""oclbench compare BASE.json NEW.json... [--threshold 5%] [--by device] [--json FILE]

Per case (program, arguments, device) the two medians, their ratio NEW/BASE
with its 95 % bootstrap interval, the Mann-Whitney U test's p-value on the
samples, and the geometric mean of the ratios. Exit status 1 when a case is
slower beyond the threshold with p < 0.05, 0 otherwise, 2 for bad input."""

import argparse
import json
import os
import sys

import numpy
from scipy.stats import bootstrap, gmean

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, "/usr/share/benchmark")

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


def compare(base_cases, new_cases, threshold):
    """Rows (label, device, base median, new median, ratio, p, verdict,
    interval), notes, ratios."""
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
        rows.append((base.label(), device, base.median(), new.median(), ratio, p, verdict,
                     ratio_interval(base, new)))
    for key, new in new_cases.items():
        if key not in base_cases:
            notes.append("%s on %s: only in the new results" % (new.label(), new.device))
    return rows, notes, ratios


def interval_text(interval):
    return "-" if interval is None else "%.3f-%.3f" % interval


def summary_line(rows, ratios, threshold):
    """The last line, and the number of slower cases."""
    slower = sum(1 for r in rows if r[6] == "SLOWER")
    return "%d of %d cases slower by more than %g%% with p < %g" % (
        slower, len(rows), threshold * 100, ALPHA), slower


def print_table(rows, notes, ratios, threshold):
    header = ("case", "device", "base median s", "new median s", "new/base", "95% interval",
              "p-value", "verdict")
    table = [header] + [(r[0], r[1], "%.6g" % r[2], "%.6g" % r[3], "%.3f" % r[4],
                         interval_text(r[7]), "-" if r[5] is None else "%.4f" % r[5], r[6])
                        for r in rows]
    widths = [max(len(line[i]) for line in table) for i in range(len(header))]
    for line in table:
        print("  ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip())
    for note in notes:
        print("note: " + note)
    if ratios:
        print("geometric mean of new/base: %.4f over %d cases" % (gmean(ratios), len(ratios)))
    line, slower = summary_line(rows, ratios, threshold)
    print(line)
    return slower


def write_json(path, rows, notes, ratios, threshold):
    """Every row, the notes and the summary line, for tools and reports."""
    line, slower = summary_line(rows, ratios, threshold)
    document = {
        "threshold": threshold, "alpha": ALPHA, "confidence": CONFIDENCE,
        "rows": [{"case": r[0], "device": r[1], "base_median_s": r[2], "new_median_s": r[3],
                  "ratio": r[4],
                  "interval": None if r[7] is None else {"low": r[7][0], "high": r[7][1]},
                  "p_value": r[5], "verdict": r[6]} for r in rows],
        "notes": notes,
        "geometric_mean": gmean(ratios) if ratios else None,
        "slower": slower, "summary": line}
    with open(path, "w", encoding="utf-8") as stream:
        json.dump(document, stream, indent=2)
        stream.write("\n")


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
    if options.json:
        try:
            write_json(options.json, rows, notes, ratios, options.threshold)
        except OSError as error:
            print("oclbench compare: cannot write %s: %s" % (options.json, error), file=sys.stderr)
            return 2
    return 1 if slower else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
