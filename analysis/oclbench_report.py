#!/usr/bin/python3
"""oclbench report RESULTS... [--output DIR] [--threshold 5%]

Writes one self-contained HTML page (DIR/index.html, by default report/
beside the first results file) of any number of runs, given as results files,
run directories or job directories (job.json): each run's context, cases and
targets, interactive charts of the samples, rooflines and sweeps, each case's
median across the runs with a marker where a run is slower than the one
before by compare's rule, the devices of several machines side by side, and
per job its tasks (those without complete results named) and each program on
every node. Exit status 2 for bad input."""

import argparse
import html
import json
import os
import secrets
import sys
import tempfile

import jinja2
import markupsafe
import numpy
import plotly.graph_objects as go
from plotly.subplots import make_subplots

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oclbench_compare as compare  # noqa: E402
import oclbench_job as job  # noqa: E402
import oclbench_page_js as page_js  # noqa: E402
import oclbench_plot as plot  # noqa: E402
import oclbench_results as results  # noqa: E402

TEMPLATE = "oclbench_report.html.j2"
MIB = 1024.0 * 1024
# Statuses of cases that did not run, by choice or for want of a device feature:
# not failures.
NOT_RUN = ("unsupported", "skipped")
MEASURE_LABELS = {
    "program_time_ratio": "%s / %s",
    "cold_start_ratio": "cold start %s / %s",
    "cold_start_above_warm_wall": "cold start %s - median wall %s",
    "peak_memory_above": "peak memory %s - %s",
}


def plain(value):
    """Text for a Plotly label or hover text: Plotly renders some HTML tags in
    text and decodes entities, so <, > and & become entities (and $, which
    would start a formula)."""
    return html.escape("" if value is None else str(value), quote=False).replace("$", "&#36;")


def text(value):
    return "" if value is None else str(value)


def figure(value, form="%.4g", unit=""):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return "-"
    return (form % value) + unit


def interval(value):
    """(low, high, coverage or None) of an interval object {"low", "high",
    "coverage"}, or None: files written before the runner kept intervals have
    none."""
    if not isinstance(value, dict):
        return None
    bounds = [value.get("low"), value.get("high")]
    if not all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in bounds):
        return None
    coverage = value.get("coverage")
    return (float(bounds[0]), float(bounds[1]),
            coverage if isinstance(coverage, (int, float)) else None)


def interval_text(bounds, form, unit):
    if not bounds:
        return "-"
    low, high, coverage = bounds
    text = (form + " - " + form + "%s") % (low, high, unit)
    if coverage is not None and coverage < 0.95:
        text += " (%.1f %%)" % (100 * coverage)
    return text


def median_intervals(data):
    """Case key -> the interval of its median, from the median aggregates."""
    found = {}
    for entry in data["benchmarks"]:
        if entry.get("aggregate_name") == "median":
            own = entry["oclbench"]
            found[(own["program"], own["arguments"], own["device_key"])] = interval(
                own.get("median_interval"))
    return found


# The parts of the context the page reads: their type, and whether each of
# their entries must be an object.
CONTEXT_PARTS = {"devices": (list, True), "peaks": (dict, True), "targets": (list, True),
                 "ratios": (list, True), "user_context": (dict, False)}


def check_context(own, where):
    """The parts of the context the page reads, of the types it reads them as."""
    for name, (kind, of_objects) in CONTEXT_PARTS.items():
        value = own.get(name)
        if value is None:
            continue
        if not isinstance(value, kind):
            raise results.BadInput("%s: 'context.oclbench.%s' is not %s" % (
                where, name, "a list" if kind is list else "an object"))
        entries = value.values() if kind is dict else value
        if of_objects and any(not isinstance(entry, dict) for entry in entries):
            raise results.BadInput("%s: an entry of 'context.oclbench.%s' is not an object" % (
                where, name))


class Run:
    """One results file: its context and its cases; a job's task's run knows
    its task and the node it ran on."""

    def __init__(self, path, data, position, task=None, of_job=None):
        self.path = path
        self.position = position
        self.task, self.job = task, of_job
        self.place = task.place if task else ""
        self.context = data["context"]
        self.own = self.context["oclbench"]
        self.cases = results.gather([data])
        for case in self.cases.values():
            case.node = self.place
        self.intervals = median_intervals(data)
        self.date = text(self.context.get("date") or self.own.get("start_time_utc"))
        self.host = text(self.context.get("host_name")) or path
        commit = text(self.own.get("git_commit"))
        self.commit = (commit[:10] or "no commit") + (" (dirty)" if self.own.get("git_dirty")
                                                      else "")
        self.devices = {text(d.get("key")): d for d in self.own.get("devices") or []}
        self.peaks = self.own.get("peaks") or {}
        self.number = 0

    def label(self):
        return "run %d: %s, %s" % (self.number, self.date or "no date", self.commit)

    def driver(self, key):
        return text(self.devices.get(key, {}).get("driver_version")) or "-"


def load_checked(path):
    """The results file, checked for what the page reads (BadInput naming it)."""
    data = results.load_all([path])[0]
    if not data["benchmarks"]:
        raise results.BadInput("%s: an empty 'benchmarks' list (no case)" % path)
    check_context(data["context"]["oclbench"], path)
    return data


def load_runs(paths):
    """Every run, checked, in the order of their dates (ties: as given), and
    the jobs among the paths. A bad file given stops it; a job's task whose
    file is bad is one of the job's problems."""
    runs, jobs = [], []
    for given in paths:
        if job.is_job(given):
            found = job.load_job(given, load_checked)
            jobs.append(found)
            runs += [Run(task.path, task.data, len(runs), task, found)
                     for task in found.tasks if task.complete]
        else:
            path = results.results_path(given)
            runs.append(Run(path, load_checked(path), len(runs)))
    runs.sort(key=lambda run: (run.date, run.position))
    for number, run in enumerate(runs, 1):
        run.number = number
    return runs, jobs


# The tables -----------------------------------------------------------------

def case_row(case, bounds):
    own = case.fields
    verification = own.get("verification") if isinstance(own.get("verification"), dict) else {}
    status = text(own.get("status"))
    row = {"program": case.program, "arguments": case.arguments, "device": case.device,
           "samples": len(case.times), "status": status, "ok": status == "ok",
           "kind": "ok" if status == "ok" else "skipped" if status in NOT_RUN else "failed",
           "reason": text(own.get("reason")), "error_line": text(own.get("error_line")),
           "note": text(own.get("note")), "median": "-", "range": "-", "cv": "-",
           "interval": "-", "memory": "-",
           "cold_start": figure(own.get("cold_start_s"), "%.3g", " s"),
           "verification": {"ok": "ok", "failed": "FAILED"}.get(verification.get("status"), "-")}
    if isinstance(verification.get("max_rel_err"), (int, float)):
        row["verification"] += " (rel. err. %.2g)" % verification["max_rel_err"]
    if case.ok:
        times = case.times
        median = case.median()
        mean = sum(times) / len(times)
        spread = numpy.std(times, ddof=1) / mean if len(times) > 1 and mean > 0 else None
        row.update(median=figure(median, "%.4g", " s"),
                   range="%.4g - %.4g s" % (min(times), max(times)),
                   cv=figure(None if spread is None else 100 * spread, "%.1f", " %"))
        row["interval"] = interval_text(bounds, "%.4g", " s")
        memory = [m for m in case.peak_rss if isinstance(m, (int, float))]
        if memory:
            row["memory"] = "%.0f MiB" % (numpy.median(memory) / MIB)
    return row


def target_row(target):
    measure = text(target.get("measure") or "program_time_ratio")
    unit = text(target.get("unit") or "ratio")
    suffix = "" if unit == "ratio" else " " + unit
    label = MEASURE_LABELS.get(measure, measure + ": %s, %s") % (
        text(target.get("numerator")), text(target.get("denominator")))
    value = target.get("figure", target.get("ratio"))
    verdict = text(target.get("verdict"))
    if not verdict:
        met = target.get("met")
        verdict = ("met" if met else "missed") if isinstance(met, bool) else (
            "no figure" + (": " + text(target["no_figure"]) if target.get("no_figure") else ""))
    bounds = interval(target.get("interval"))
    return {"label": label, "device": text(target.get("device_key")),
            "figure": figure(value, "%.3g", suffix), "target": figure(target.get("target"), "%g",
                                                                       suffix),
            "interval": interval_text(bounds, "%.3g", suffix),
            "verdict": verdict, "met": verdict == "met"}


def device_row(key, device, peak):
    peak = peak if isinstance(peak, dict) else {}
    return {"key": key, "name": text(device.get("device_name")),
            "platform": text(device.get("platform_name")),
            "platform_version": text(device.get("platform_version")),
            "driver": text(device.get("driver_version")),
            "version": text(device.get("device_version")), "type": text(device.get("type")),
            "units": text(device.get("compute_units")),
            "clock": figure(device.get("clock_mhz"), "%g", " MHz"),
            "memory": gib(device.get("global_memory_bytes")),
            "peaks_status": text(peak.get("status")) or "not measured",
            "peaks_message": text(peak.get("message")),
            "bandwidth": figure(peak.get("global_bandwidth_gbps"), "%.1f", " GB/s"),
            "sp": figure(peak.get("sp_gflops"), "%.1f", " GFLOP/s"),
            "dp": figure(peak.get("dp_gflops"), "%.1f", " GFLOP/s"),
            "latency": figure(peak.get("kernel_latency_us"), "%.1f", " us")}


def joined(own, names, separator=" "):
    return separator.join(text(own[name]) for name in names if own.get(name))


def gib(value):
    return figure(value / 2 ** 30 if isinstance(value, (int, float)) else None, "%.1f", " GiB")


def scheduler_text(scheduler):
    """The batch scheduler's job, task, node and devices of a run that was a
    job's task ("" for one that was not)."""
    if not isinstance(scheduler, dict):
        return ""
    parts = [text(scheduler.get("name"))]
    for key, label in (("job_id", "job"), ("array_job_id", "array job"),
                       ("array_task_id", "task"), ("node", "node")):
        if scheduler.get(key):
            parts.append("%s %s" % (label, text(scheduler[key])))
    devices = scheduler.get("devices")
    if isinstance(devices, dict) and devices:
        parts.append("devices " + " ".join("%s=%s" % (text(name), text(value))
                                           for name, value in devices.items()))
    return ", ".join(part for part in parts if part)


def context_rows(run):
    own = run.own
    cpus = "%s CPUs" % own["cpu_count"] if own.get("cpu_count") else ""
    memory = gib(own.get("memory_bytes"))
    command = own.get("command_line") if isinstance(own.get("command_line"), list) else []
    rows = [("machine", ", ".join(part for part in (run.host, text(own.get("cpu_model")), cpus,
                                                    "" if memory == "-" else memory) if part)),
            ("system", joined(own, ("os", "kernel"), ", ")),
            ("date", run.date),
            ("commit", text(own.get("git_commit")) + (" (dirty)" if own.get("git_dirty") else "")),
            ("oclbench", joined(own, ("version", "build_type", "compiler", "compiler_flags"))),
            ("ICD loader", joined(own, ("icd_loader", "ocl_icd_vendors"))),
            ("command line", " ".join(text(part) for part in command)),
            ("scheduler", scheduler_text(own.get("scheduler"))),
            ("file", run.path)]
    for key, value in (own.get("user_context") or {}).items():
        rows.append(("context: " + text(key), text(value)))
    return [row for row in rows if row[1]]


# The charts -----------------------------------------------------------------

class Charts:
    """The page's charts, each a Plotly figure with a unique id."""

    def __init__(self):
        self.made = []

    def make(self, fig, title, height=420):
        fig.update_layout(title=plain(title), template="plotly_white", height=height,
                          margin={"t": 60, "l": 70, "r": 30, "b": 60},
                          legend={"font": {"size": 11}})
        chart = {"id": "chart-%d" % (len(self.made) + 1), "title": title,
                 "figure": json.loads(fig.to_json())}
        self.made.append(chart)
        return chart


def hover(*lines):
    return "<br>".join(plain(line) for line in lines if line)


def case_hover(case, *more):
    return hover("case: " + case.name, "arguments: " + (case.arguments or "(none)"),
                 "device: " + case.where(), *more)


def samples_chart(charts, program, cases, title="%s: samples per case"):
    """A box per case and device (with its node where it has one)."""
    ran = [case for case in cases if case.ok]
    if not ran:
        return None
    fig = go.Figure()
    for device in dict.fromkeys(case.where() for case in ran):
        mine = [case for case in ran if case.where() == device]
        xs, ys, texts = [], [], []
        for case in mine:
            for number, time in enumerate(case.times):
                xs.append(plain(case.arguments or "(no options)"))
                ys.append(time)
                texts.append(case_hover(case, "sample %d: %.6g s" % (number + 1, time)))
        fig.add_trace(go.Box(x=xs, y=ys, name=plain(device), boxpoints="all", jitter=0.3,
                             pointpos=0, hovertext=texts, hoverinfo="text", hoveron="points"))
    fig.update_layout(boxmode="group", xaxis_title="arguments",
                      yaxis_title="time per run (s)", legend_title_text="device")
    return charts.make(fig, title % program)


def roofline_chart(charts, device, peak, cases):
    bandwidth = plot.ceiling(peak, "global_bandwidth_gbps")
    compute = [(plot.ceiling(peak, name), label) for name, label in
               (("sp_gflops", "single precision"), ("dp_gflops", "double precision"))]
    compute = [(value, label) for value, label in compute if value]
    if not bandwidth or not compute:
        return None
    points = [(case, case.median_derived()) for case in cases if case.ok]
    points = [(case, d) for case, d in points
              if d and d.get("intensity", 0) > 0 and d.get("gflops", 0) > 0]
    intensities = [d["intensity"] for _, d in points]
    low = min(intensities + [0.05]) / 4
    high = max(intensities + [max(v for v, _ in compute) / bandwidth * 4]) * 4
    x = numpy.logspace(numpy.log10(low), numpy.log10(high), 100)
    fig = go.Figure()
    for value, label in compute:
        fig.add_trace(go.Scatter(x=x.tolist(), y=numpy.minimum(x * bandwidth, value).tolist(),
                                 mode="lines", name="%s: %.0f GFLOP/s, %.1f GB/s" % (
                                     label, value, bandwidth), hoverinfo="skip",
                                 line={"dash": "solid" if label == "single precision"
                                       else "dash"}))
    for case, derived in points:
        share = derived.get("percent_of_ceiling")
        fig.add_trace(go.Scatter(
            x=[derived["intensity"]], y=[derived["gflops"]], mode="markers",
            marker={"size": 10}, name=plain(case.label()),
            hovertext=[case_hover(case, "%.4g GFLOP/s at %.4g FLOP/byte" % (
                derived["gflops"], derived["intensity"]),
                "%.3g %% of its ceiling" % share if isinstance(share, (int, float)) else "")],
            hoverinfo="text"))
    fig.update_xaxes(type="log", title="arithmetic intensity (FLOP/byte)")
    fig.update_yaxes(type="log", title="performance (GFLOP/s)")
    return charts.make(fig, "Roofline: %s" % device, height=480)


def sweep_traces(fig, letter, cases, prefix):
    """One sweep's median times and GFLOP/s, with the work model's slope;
    prefix names the series where a chart holds several."""
    sizes = [float(case.parameters[letter]) for case in cases]
    times = [case.median() for case in cases]
    flops = [case.work.get("flops") if case.work else None for case in cases]
    modelled = all(isinstance(f, (int, float)) and f > 0 for f in flops)
    texts = [case_hover(case, "median %.6g s" % time) for case, time in zip(cases, times)]
    fig.add_trace(go.Scatter(x=sizes, y=times, mode="lines+markers", hovertext=texts,
                             hoverinfo="text", name=prefix + "time, slope %.2f" % plot.slope(
                                 sizes, times)), row=1, col=1)
    if modelled:
        expected = plot.slope(sizes, flops)
        fig.add_trace(go.Scatter(x=sizes, y=[times[0] * (s / sizes[0]) ** expected
                                             for s in sizes], mode="lines",
                                 line={"dash": "dot"}, hoverinfo="skip",
                                 name=prefix + "work model, slope %.2f" % expected), row=1, col=1)
        rates = [f / t / 1e9 for f, t in zip(flops, times)]
        fig.add_trace(go.Scatter(
            x=sizes, y=rates, mode="lines+markers", hoverinfo="text",
            hovertext=[case_hover(case, "%.4g GFLOP/s" % r) for case, r in zip(cases, rates)],
            name=prefix + "GFLOP/s, slope %.2f" % plot.slope(sizes, rates)), row=1, col=2)


def sweep_chart(charts, title, letter, series):
    """series: (name, cases of one sweep) each; a name "" for a chart of one."""
    fig = make_subplots(rows=1, cols=2, subplot_titles=("time", "GFLOP/s"))
    for name, cases in series:
        sweep_traces(fig, letter, cases, plain(name) + ": " if name else "")
    fig.update_xaxes(type="log", title="%s (option -%s)" % (plain(letter), plain(letter)))
    fig.update_yaxes(type="log")
    if len(series) < 2:
        return charts.make(fig, title)
    chart = charts.make(fig, title, height=440 + 18 * len(fig.data))
    chart["figure"]["layout"]["legend"].update(orientation="h", y=-0.25, yanchor="top")
    return chart


def run_charts(charts, run):
    """Its samples and sweeps (a job's task's are in the job's charts of every
    node) and its rooflines."""
    made = []
    for program, group in plot.by_program(run.cases).items():
        if not run.job:
            made.append(samples_chart(charts, program, group))
    for device in dict.fromkeys(case.device for case in run.cases.values() if case.ok):
        peak = run.peaks.get(device)
        if isinstance(peak, dict) and peak.get("status") == "ok":
            made.append(roofline_chart(charts, device, peak, [
                case for case in run.cases.values() if case.device == device]))
    for (program, device, letter), group in plot.sweeps(run.cases).items():
        if not run.job:
            made.append(sweep_chart(charts, "%s on %s: sweep of -%s" % (program, device, letter),
                                    letter, [("", group)]))
    return [chart for chart in made if chart]


# Across runs ----------------------------------------------------------------

def verdict(base, new, threshold):
    """compare's row of new against base (its verdict, ratio, p-value, and
    whether it fails the comparison); None where compare does not compare them."""
    rows, _, _ = compare.compare({"case": base}, {"case": new}, threshold)
    return rows[0] if rows else None


def case_keys(runs):
    """(node, case key) -> the runs that have the case: the tasks of one job
    are each their node's, not runs one after the other."""
    keys = {}
    for run in runs:
        for key in run.cases:
            keys.setdefault((run.place, key), []).append(run)
    return keys


def trends(charts, runs, threshold):
    """Per case (and node) in two runs or more: its chart, and the regressions
    found."""
    made, regressions = [], []
    for (_, key), present in case_keys(runs).items():
        if len(present) < 2:
            continue
        points, marks, previous = [], [], None
        for run in present:
            case = run.cases[key]
            if not case.ok:
                continue
            point = {"run": run, "case": case, "verdict": None,
                     "interval": run.intervals.get(key)}
            if previous is not None:
                found = verdict(previous["case"], case, threshold)
                point["verdict"] = found
                if found and found.fails():
                    marks.append(point)
                    regressions.append({"case": case, "run": run, "before": previous["run"],
                                        "row": found, "median": case.median(),
                                        "median_before": previous["case"].median()})
            points.append(point)
            previous = point
        if len(points) >= 2:
            made.append(trend_chart(charts, key, points, marks))
    return made, regressions


def trend_chart(charts, key, points, marks):
    program, arguments, device = key
    first = points[0]["case"]

    def run_hover(point):
        run, case = point["run"], point["case"]
        found = point["verdict"]
        return case_hover(case, "median %.6g s" % case.median(),
                          "95 %% interval " + interval_text(point["interval"], "%.4g", " s")
                          if point["interval"] else "", run.label(),
                          "driver " + run.driver(device), "machine " + run.host,
                          "%s, %.3fx the run before" % (found.cells()[-1], found.ratio)
                          if found else "")

    xs = [plain(point["run"].label()) for point in points]
    bounds = [point["interval"] for point in points]
    error = None
    if any(bounds):
        error = {"type": "data", "symmetric": False,
                 "array": [b[1] - p["case"].median() if b else 0 for b, p in zip(bounds, points)],
                 "arrayminus": [p["case"].median() - b[0] if b else 0
                                for b, p in zip(bounds, points)]}
    fig = go.Figure()
    fig.add_trace(go.Scatter(x=xs, y=[point["case"].median() for point in points],
                             mode="lines+markers", name="median", error_y=error,
                             hovertext=[run_hover(point) for point in points], hoverinfo="text"))
    if marks:
        fig.add_trace(go.Scatter(
            x=[plain(point["run"].label()) for point in marks],
            y=[point["case"].median() for point in marks], mode="markers",
            name="slower than the run before", hoverinfo="text",
            hovertext=[run_hover(point) for point in marks],
            marker={"symbol": "triangle-up", "size": 16, "color": "#d62728"}))
    # Each run's tick on four lines: its number, date, commit and the device's driver.
    ticks = [hover("run %d" % point["run"].number, point["run"].date, point["run"].commit,
                   "driver " + point["run"].driver(device)) for point in points]
    fig.update_layout(xaxis={"title": "run (date, commit, driver)", "tickvals": xs,
                             "ticktext": ticks,
                             "tickangle": 0},
                      yaxis_title="median time (s)", showlegend=True,
                      legend={"orientation": "h", "y": 1.02, "yanchor": "bottom"})
    return charts.make(fig, "%s on %s" % (first.label(), first.where()), height=380)


def median_rows(labels, columns):
    """Per label its median in each column (a dict label -> median), with its
    ratio to the first column's."""
    rows = []
    for label in labels:
        base = columns[0].get(label)
        cells = []
        for index, medians in enumerate(columns):
            value = medians.get(label)
            cells.append("-" if value is None else "%.4g s%s" % (
                value, " (%.3fx)" % (value / base) if base and index else ""))
        rows.append({"label": label, "cells": cells})
    return rows


def side_by_side(charts, runs):
    """Device keys that runs of two machines or more share: per key, the
    latest run of each machine, case by case (a job's tasks have their own
    part)."""
    machines = {}
    for run in runs:
        if run.job:
            continue
        for case in run.cases.values():
            machines.setdefault(case.device, {})[run.host] = run  # the latest wins
    groups = []
    for device, latest in machines.items():
        if len(latest) < 2:
            continue
        columns = list(latest.values())
        labels = list(dict.fromkeys(case.label() for run in columns
                                    for case in run.cases.values() if case.device == device))
        fig = go.Figure()
        medians = {}
        for run in columns:
            found = {case.label(): case for case in run.cases.values() if case.device == device}
            medians[run.number] = {label: found[label].median() for label in found
                                   if found[label].ok}
            fig.add_trace(go.Bar(
                x=[plain(label) for label in labels if label in medians[run.number]],
                y=[medians[run.number][label] for label in labels if label in medians[run.number]],
                name=plain("%s (%s)" % (run.host, run.label())), hoverinfo="text",
                hovertext=[hover("case: " + found[label].name, "device: " + device,
                                 "machine: " + run.host, run.label(),
                                 "median %.6g s" % medians[run.number][label])
                           for label in labels if label in medians[run.number]]))
        rows = median_rows(labels, [medians[run.number] for run in columns])
        fig.update_layout(barmode="group", yaxis_title="median time (s)", yaxis_type="log")
        groups.append({"device": device, "runs": columns, "rows": rows,
                       "drivers": [run.driver(device) for run in columns],
                       "chart": charts.make(fig, "%s on each machine" % device)})
    return groups


# A job's tasks ---------------------------------------------------------------

def task_row(task, runs):
    number = next((run.number for run in runs if run.task is task), None)
    return {"task": task.task_id, "node": task.place or "-", "complete": task.complete,
            "problem": task.problem or "complete", "slurm": task.scheduler_state() or "-",
            "detail": task.detail, "run": number,
            "directory": task.directory + "/" if task.directory else "-"}


def job_programs(charts, runs):
    """Per program: its median on every node (and device) of the job, a row
    per node and a column per case, and its charts of every node."""
    columns = [(run, device) for run in sorted(runs, key=lambda run: run.task.task_id)
               for device in dict.fromkeys(case.device for case in run.cases.values())]
    programs = []
    for program in dict.fromkeys(case.program for run, _ in columns
                                 for case in run.cases.values()):
        mine = [(run, device, [case for case in run.cases.values()
                               if case.program == program and case.device == device])
                for run, device in columns]
        mine = [column for column in mine if column[2]]
        labels = list(dict.fromkeys(case.label() for _, _, cases in mine for case in cases))
        medians = [{case.label(): case.median() for case in cases if case.ok}
                   for _, _, cases in mine]
        made = [samples_chart(charts, program, [case for _, _, cases in mine for case in cases],
                              "%s: samples on every node")]
        made += job_sweeps(charts, program, [run for run, _ in columns])
        by_case = median_rows(labels, medians)
        programs.append({"program": program, "labels": labels,
                         "nodes": [{"run": run, "device": device,
                                    "cells": [row["cells"][index] for row in by_case]}
                                   for index, (run, device, _) in enumerate(mine)],
                         "charts": [chart for chart in made if chart]})
    return programs


def job_sweeps(charts, program, runs):
    """Per option the program sweeps: one chart, a series per node and device."""
    series = {}
    for run in dict.fromkeys(runs):
        for (swept, device, letter), group in plot.sweeps(run.cases).items():
            if swept == program:
                series.setdefault(letter, []).append((group[0].where(), group))
    return [sweep_chart(charts, "%s on every node: sweep of -%s" % (program, letter), letter,
                        found) for letter, found in series.items()]


def job_parts(charts, jobs, runs):
    parts = []
    for found in jobs:
        mine = [run for run in runs if run.job is found]
        parts.append({"job": found, "tasks": [task_row(task, mine) for task in found.tasks],
                      "problems": len(found.problems()),
                      "programs": job_programs(charts, mine) if mine else []})
    return parts


# The page -------------------------------------------------------------------

def page(runs, threshold, jobs=()):
    charts = Charts()
    job_sections = job_parts(charts, jobs, runs)
    trend_charts, regressions = trends(charts, runs, threshold)
    machines = side_by_side(charts, runs)
    sections = []
    for run in runs:
        sections.append({
            "run": run, "context": context_rows(run),
            "devices": [device_row(key, device, run.peaks.get(key))
                        for key, device in run.devices.items()],
            "cases": [case_row(case, run.intervals.get(key)) for key, case in run.cases.items()],
            "targets": [target_row(t) for t in run.own.get("targets") or
                        run.own.get("ratios") or []],
            "charts": run_charts(charts, run)})
    environment = jinja2.Environment(
        loader=jinja2.FileSystemLoader(os.path.dirname(os.path.abspath(__file__))),
        autoescape=True, undefined=jinja2.StrictUndefined)
    plotly_js = page_js.plotly_js()
    if "</script" in plotly_js.lower():
        raise RuntimeError("plotly.js holds a closing script tag")
    return environment.get_template(TEMPLATE).render(
        runs=runs, sections=sections, regressions=regressions, trend_charts=trend_charts,
        machines=machines, jobs=job_sections, charts=charts.made, threshold=100 * threshold,
        nonce=secrets.token_urlsafe(18), plotly_js=markupsafe.Markup(plotly_js))


def write_atomically(path, content):
    directory = os.path.dirname(os.path.abspath(path))
    os.makedirs(directory, exist_ok=True)
    handle, temporary = tempfile.mkstemp(dir=directory, prefix=".report-", suffix=".html")
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as stream:
            stream.write(content)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="oclbench report",
                                     description=__doc__.split("\n\n")[1])
    parser.add_argument("files", nargs="+", metavar="RESULTS",
                        help="results.json files, run directories or job directories")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--output", metavar="DIR",
                       help="directory of index.html (default: report/ beside the first file)")
    where.add_argument("--page", metavar="FILE", help="the page's own path instead")
    parser.add_argument("--threshold", type=compare.parse_threshold, default=0.05,
                        help="slowdown from one run to the next that is a regression "
                             "(default 5%%)")
    return parser.parse_args(argv)


def main(argv):
    options = parse_arguments(argv)
    try:
        runs, jobs = load_runs(options.files)
    except results.BadInput as error:
        print("oclbench report: %s" % error, file=sys.stderr)
        return 2
    first = options.files[0]
    if not job.is_job(first):
        first = os.path.dirname(results.results_path(first))
    path = options.page or os.path.join(options.output or os.path.join(first, "report"),
                                        "index.html")
    content = page(runs, options.threshold, jobs)
    try:
        write_atomically(path, content)
    except OSError as error:
        print("oclbench report: %s: %s" % (path, error.strerror), file=sys.stderr)
        return 2
    print("wrote %s (%d run%s, %d KiB)" % (path, len(runs), "s" if len(runs) != 1 else "",
                                          len(content.encode()) // 1024))
    for found in jobs:
        for task in found.problems():
            print("job %s, %s: %s" % (found.job_id, task.name(), task.what_is_wrong()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
