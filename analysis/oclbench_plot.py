#!/usr/bin/python3
"""oclbench plot RESULTS.json... [--output DIR]

Writes PNG and SVG pictures of runner results: each program's samples as box
plots with the devices side by side, a roofline per device with measured
peaks, and for sweeps time and GFLOP/s against size. Exit status 2 for bad
input."""

import argparse
import functools
import math
import os
import re
import sys
import tempfile

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oclbench_results as results  # noqa: E402


@functools.cache
def pyplot():
    """matplotlib's pyplot drawing off screen, imported at the first picture:
    the report uses this module's helpers and draws none, and bad input is
    told at once."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot

    return matplotlib.pyplot


def file_part(text):
    return re.sub(r"[^A-Za-z0-9.-]+", "-", text).strip("-") or "case"


def save(figure, directory, stem):
    """Each picture replaced whole: drawn into a temporary file beside it, then
    renamed over it; a write that fails removes the temporary."""
    written = []
    try:
        for extension in ("png", "svg"):
            path = os.path.join(directory, "%s.%s" % (stem, extension))
            handle, temporary = tempfile.mkstemp(prefix=".%s." % stem, dir=directory)
            os.close(handle)
            try:
                figure.savefig(temporary, format=extension, dpi=110, bbox_inches="tight")
                os.chmod(temporary, 0o666 & ~current_umask())
                os.replace(temporary, path)
            except BaseException as error:
                os.unlink(temporary)
                if isinstance(error, OSError):  # named after the picture, not the temporary
                    raise OSError(error.errno, error.strerror, path) from error
                raise
            written.append(path)
    finally:
        pyplot().close(figure)
    return written


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def by_program(cases):
    programs = {}
    for case in cases.values():
        programs.setdefault(case.program, []).append(case)
    return programs


def plot_samples(program, cases, directory):
    """Box plots of each case's samples, one box per device, with the samples on top."""
    ran = [case for case in cases if case.ok]
    if not ran:
        return []
    arguments = list(dict.fromkeys(case.arguments for case in ran))
    devices = list(dict.fromkeys(case.device for case in ran))
    width = 0.8 / len(devices)
    figure, axes = pyplot().subplots(figsize=(max(6, 1.6 * len(arguments) * len(devices)), 4.5))
    colours = pyplot().rcParams["axes.prop_cycle"].by_key()["color"]
    for d, device in enumerate(devices):
        for a, argument in enumerate(arguments):
            found = [c for c in ran if c.device == device and c.arguments == argument]
            if not found:
                continue
            position = a + (d - (len(devices) - 1) / 2) * width
            colour = colours[d % len(colours)]
            axes.boxplot(found[0].times, positions=[position], widths=width * 0.8,
                         patch_artist=True, boxprops={"facecolor": colour, "alpha": 0.35},
                         medianprops={"color": colour}, showfliers=False)
            jitter = numpy.linspace(-width * 0.2, width * 0.2, len(found[0].times))
            axes.plot(position + jitter, found[0].times, "o", color=colour, markersize=3,
                      label=device)
    axes.set_xticks(range(len(arguments)))
    axes.set_xticklabels([argument or "(no options)" for argument in arguments])
    axes.set_xlim(-0.5, len(arguments) - 0.5)
    axes.set_xlabel("arguments")
    axes.set_ylabel("time per run (s)")
    axes.set_title("%s: samples per case" % program)
    handles, labels = axes.get_legend_handles_labels()
    unique = dict(zip(labels, handles))
    axes.legend(unique.values(), unique.keys(), title="device", fontsize="small")
    axes.grid(axis="y", alpha=0.3)
    return save(figure, directory, "samples-" + file_part(program))


def ceiling(peak, name):
    value = peak.get(name)
    return value if isinstance(value, (int, float)) and value > 0 else None


def plot_roofline(device, peak, cases, directory):
    """Bandwidth and compute ceilings with each case at its intensity."""
    bandwidth = ceiling(peak, "global_bandwidth_gbps")
    compute = [(ceiling(peak, name), label) for name, label in
               (("sp_gflops", "single precision"), ("dp_gflops", "double precision"))]
    compute = [(value, label) for value, label in compute if value]
    if not bandwidth or not compute:
        return None
    rates = [(c, c.median_derived()) for c in cases if c.ok]
    points = [(c, d) for c, d in rates if d and d.get("intensity", 0) > 0 and d.get("gflops", 0) > 0]
    intensities = [d["intensity"] for _, d in points]
    low = min(intensities + [0.05]) / 4
    high = max(intensities + [max(v for v, _ in compute) / bandwidth * 4]) * 4
    x = numpy.logspace(math.log10(low), math.log10(high), 200)
    figure, axes = pyplot().subplots(figsize=(7, 5))
    for value, label in compute:
        axes.plot(x, numpy.minimum(x * bandwidth, value),
                  "-" if label == "single precision" else "--",
                  label="%s: %.0f GFLOP/s, %.1f GB/s" % (label, value, bandwidth))
    # Each case its own marker and legend entry: cases of one program lie close together.
    markers = "osD^v<>pP*X"
    for index, (case, derived) in enumerate(points):
        percent = derived.get("percent_of_ceiling")
        share = " (%.3g%% of ceiling)" % percent if isinstance(percent, (int, float)) else ""
        axes.plot(derived["intensity"], derived["gflops"], markers[index % len(markers)],
                  linestyle="none", label=case.label() + share)
    axes.set_xscale("log")
    axes.set_yscale("log")
    axes.set_xlabel("arithmetic intensity (FLOP/byte)")
    axes.set_ylabel("performance (GFLOP/s)")
    axes.set_title("Roofline: %s" % device)
    axes.legend(fontsize="small", loc="upper left", bbox_to_anchor=(1.02, 1))
    axes.grid(which="both", alpha=0.3)
    return save(figure, directory, "roofline-" + file_part(device))


def sweeps(cases):
    """(program, device, parameter) -> cases ordered by that parameter, where
    the cases of one program and device differ in that parameter alone."""
    groups = {}
    for case in cases.values():
        # Log axes need positive times.
        if case.ok and case.parameters and case.median() > 0:
            groups.setdefault((case.program, case.device), []).append(case)
    found = {}
    for (program, device), group in groups.items():
        if len(group) < 2:
            continue
        letters = set().union(*(case.parameters for case in group))
        varying = [letter for letter in sorted(letters)
                   if len({case.parameters.get(letter) for case in group}) > 1]
        if len(varying) == 1 and all(varying[0] in case.parameters for case in group):
            ordered = sorted(group, key=lambda case: case.parameters[varying[0]])
            found[(program, device, varying[0])] = ordered
    return found


def slope(sizes, values):
    return numpy.polyfit(numpy.log(sizes), numpy.log(values), 1)[0]


def plot_sweep(program, device, letter, cases, directory):
    """Time and GFLOP/s against size, with the measured slope and the one the
    work model expects (the slope of its flops against size)."""
    sizes = numpy.array([case.parameters[letter] for case in cases], dtype=float)
    times = numpy.array([case.median() for case in cases])
    flops = [case.work.get("flops") if case.work else None for case in cases]
    modelled = all(isinstance(f, (int, float)) and f > 0 for f in flops)
    figure, (time_axes, rate_axes) = pyplot().subplots(1, 2, figsize=(11, 4.5))
    time_axes.plot(sizes, times, "o-", label="measured, slope %.2f" % slope(sizes, times))
    if modelled:
        flops = numpy.array(flops, dtype=float)
        expected = slope(sizes, flops)
        time_axes.plot(sizes, times[0] * (sizes / sizes[0]) ** expected, ":",
                       label="work model, slope %.2f" % expected)
        rates = flops / times / 1e9
        rate_axes.plot(sizes, rates, "o-", label="measured, slope %.2f" % slope(sizes, rates))
        rate_axes.plot(sizes, numpy.full_like(sizes, rates[0]), ":",
                       label="constant rate, slope 0.00")
        rate_axes.legend(fontsize="small")
    else:
        rate_axes.text(0.5, 0.5, "no work model in the results", ha="center",
                       transform=rate_axes.transAxes)
    for axes, label in ((time_axes, "median time per run (s)"),
                        (rate_axes, "performance (GFLOP/s)")):
        axes.set_xscale("log")
        axes.set_yscale("log")
        axes.set_xlabel("%s (option -%s)" % (letter, letter))
        axes.set_ylabel(label)
        axes.grid(which="both", alpha=0.3)
    time_axes.legend(fontsize="small")
    time_axes.set_title("%s on %s: time" % (program, device))
    rate_axes.set_title("%s on %s: GFLOP/s" % (program, device))
    return save(figure, directory, "sweep-%s-%s-%s" % (file_part(program), letter,
                                                       file_part(device)))


def plot_all(files, directory):
    cases = results.gather(files)
    written, notes = [], []
    for case in cases.values():
        if not case.ok:
            notes.append("%s on %s not plotted: %s" % (case.label(), case.device,
                                                        case.why_not_run()))
    for program, group in by_program(cases).items():
        written += plot_samples(program, group, directory)
    peaks = results.peaks_of(files)
    devices = list(dict.fromkeys(case.device for case in cases.values() if case.ok))
    for device in devices:
        peak = peaks.get(device)
        if not isinstance(peak, dict) or peak.get("status") != "ok":
            reason = peak.get("message") if isinstance(peak, dict) else "no peaks measured"
            notes.append("roofline of %s skipped: %s" % (device, reason or "no peaks measured"))
            continue
        paths = plot_roofline(device, peak, [c for c in cases.values() if c.device == device],
                              directory)
        if paths is None:
            notes.append("roofline of %s skipped: its peaks lack bandwidth or compute" % device)
        else:
            written += paths
    for (program, device, letter), group in sweeps(cases).items():
        written += plot_sweep(program, device, letter, group, directory)
    return written, notes


def main(argv):
    parser = argparse.ArgumentParser(prog="oclbench plot", description=__doc__.split("\n\n")[1])
    parser.add_argument("files", nargs="+", metavar="RESULTS.json")
    parser.add_argument("--output", default=".", metavar="DIR",
                        help="directory for the pictures (default: the current one)")
    options = parser.parse_args(argv)
    try:
        files = results.load_all(options.files)
    except results.BadInput as error:
        print("oclbench plot: %s" % error, file=sys.stderr)
        return 2
    try:
        os.makedirs(options.output, exist_ok=True)
    except OSError as error:
        print("oclbench plot: %s: %s" % (options.output, error.strerror), file=sys.stderr)
        return 2
    try:
        written, notes = plot_all(files, options.output)
    except OSError as error:
        print("oclbench plot: cannot write %s: %s" % (error.filename or options.output,
                                                     error.strerror), file=sys.stderr)
        return 1
    for note in notes:
        print("note: " + note)
    for path in written:
        print("wrote " + path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
