"""Reading the runner's results.json files: checks them and gathers each
case's samples, keyed by program, arguments and device."""

import json
import math
import os
import statistics

TIME_UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
CASE_FIELDS = ("program", "arguments", "device_key", "status")


class BadInput(Exception):
    """A results file that is not one of ours, is truncated or lacks a field."""


class Case:
    """One case: its samples (seconds) and what the runner wrote about it."""

    def __init__(self, key, name):
        self.program, self.arguments, self.device = key
        self.name = name
        self.times = []
        self.cpu_times = []
        self.statuses = []
        self.unsupported = ""  # why the device cannot run the case, where it cannot
        self.parameters = {}
        self.work = None
        self.derived = None
        self.fields = {}  # the oclbench object of its last entry
        self.peak_rss = []  # bytes, per sample
        self.node = ""  # the node of a job's task that ran it

    @property
    def ok(self):
        return bool(self.times)

    def why_not_run(self):
        """What kept the case from running: its statuses, or that the device
        cannot run it and why."""
        if self.unsupported:
            return "unsupported (%s)" % self.unsupported
        return "/".join(sorted(set(self.statuses)))

    def median(self):
        return statistics.median(self.times)

    def median_derived(self):
        """The derived figures at the median of the samples (each entry's own
        are at its own time), or None without them."""
        if not self.derived:
            return None
        derived = dict(self.derived)
        seconds = self.median() if self.times else 0
        if self.work and seconds > 0:
            derived["gflops"] = self.work["flops"] / seconds / 1e9
            derived["gbps"] = self.work["bytes"] / seconds / 1e9
            if derived.get("ceiling_gflops"):
                derived["percent_of_ceiling"] = 100 * derived["gflops"] / derived["ceiling_gflops"]
        return derived

    def label(self):
        return self.program + (" " + self.arguments if self.arguments else "")

    def where(self):
        """Its device, with the node where it ran as a job's task."""
        return self.device + (" @ " + self.node if self.node else "")


def _field(entry, path, where):
    value = entry
    for part in path.split("."):
        if not isinstance(value, dict) or part not in value:
            raise BadInput("%s has no '%s'" % (where, path))
        value = value[part]
    return value


def _number(entry, path, where):
    value = _field(entry, path, where)
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
        raise BadInput("%s: '%s' is not a number" % (where, path))
    return float(value)


def _check_numbers(case, where):
    """The objects of numbers the scripts read: parameters, work, derived."""
    for name in ("parameters", "work", "derived"):
        if name not in case:
            continue
        value = case[name]
        if not isinstance(value, dict):
            raise BadInput("%s: 'oclbench.%s' is not an object" % (where, name))
        for key, number in value.items():
            if key != "bound" and (isinstance(number, bool) or
                                   not isinstance(number, (int, float))):
                raise BadInput("%s: 'oclbench.%s.%s' is not a number" % (where, name, key))


def load(path):
    """The parsed file, checked to be one of ours; BadInput says what is wrong."""
    try:
        with open(path, encoding="utf-8") as stream:
            results = json.load(stream)
    except OSError as error:
        raise BadInput("cannot be read (%s)" % error.strerror)
    except (json.JSONDecodeError, UnicodeDecodeError) as error:
        raise BadInput("is not JSON or is truncated (%s)" % error)
    if not isinstance(results, dict):
        raise BadInput("is not an oclbench results file (no 'context')")
    context = _field(results, "context", "the file")
    if not isinstance(_field(context, "oclbench", "the context"), dict):
        raise BadInput("'context.oclbench' is not an object")
    benchmarks = _field(results, "benchmarks", "the file")
    if not isinstance(benchmarks, list):
        raise BadInput("'benchmarks' is not a list")
    for index, entry in enumerate(benchmarks):
        where = "benchmarks[%d]" % index
        name = _field(entry, "name", where)
        where += " (%s)" % name
        for field in ("run_type", "oclbench"):
            _field(entry, field, where)
        for field in CASE_FIELDS:
            if not isinstance(_field(entry, "oclbench." + field, where), str):
                raise BadInput("%s: 'oclbench.%s' is not a string" % (where, field))
        _check_numbers(entry["oclbench"], where)
        if entry["run_type"] == "iteration":
            _number(entry, "real_time", where)
            _number(entry, "cpu_time", where)
            unit = entry.get("time_unit", "ns")
            if unit not in TIME_UNITS:
                raise BadInput("%s: unknown time_unit '%s'" % (where, unit))
    return results


def _key(entry, by_device):
    case = entry["oclbench"]
    if by_device:
        return (case["program"], case["arguments"], "")
    return (case["program"], case["arguments"], case["device_key"])


def gather(files, by_device=False):
    """Cases of every file, in order of appearance. Samples of one case found
    in several files are pooled. by_device: keyed without the device, one dict
    per device (for comparing the devices of one file)."""
    groups = {}
    for results in files:
        for entry in results["benchmarks"]:
            if entry["run_type"] != "iteration":
                continue
            device = entry["oclbench"]["device_key"]
            cases = groups.setdefault(device if by_device else "", {})
            key = _key(entry, by_device)
            case = cases.get(key)
            if case is None:
                case = cases[key] = Case(key[:2] + (device,), entry["name"])
            _add_sample(case, entry)
    return groups if by_device else groups.get("", {})


def _add_sample(case, entry):
    fields = entry["oclbench"]
    case.statuses.append(fields["status"])
    case.fields = fields
    case.parameters = fields.get("parameters", case.parameters) or {}
    if fields["status"] == "unsupported":
        case.unsupported = str(fields.get("reason", "")) or "no reason given"
    if fields["status"] != "ok":
        return
    scale = TIME_UNITS[entry.get("time_unit", "ns")]
    case.times.append(entry["real_time"] * scale)
    case.cpu_times.append(entry["cpu_time"] * scale)
    case.peak_rss.append(fields.get("peak_rss_bytes"))
    if isinstance(fields.get("work"), dict):
        case.work = fields["work"]
    if isinstance(fields.get("derived"), dict):
        case.derived = fields["derived"]


def results_path(path):
    """A run directory stands for its results.json."""
    if os.path.isdir(path):
        inside = os.path.join(path, "results.json")
        if not os.path.isfile(inside):
            raise BadInput("%s: a directory without results.json" % path)
        return inside
    return path


def load_all(paths):
    """Every file loaded, or BadInput naming the first bad one."""
    loaded = []
    for path in paths:
        try:
            loaded.append(load(path))
        except BadInput as error:
            raise BadInput("%s: %s" % (path, error))
    return loaded


def peaks_of(files):
    """Device key -> its peaks object, from every file's context."""
    peaks = {}
    for results in files:
        found = results["context"]["oclbench"].get("peaks") or {}
        if isinstance(found, dict):
            peaks.update(found)
    return peaks


def devices_of(files):
    """Device keys in the order the contexts list them."""
    keys = []
    for results in files:
        for device in results["context"]["oclbench"].get("devices") or []:
            key = device.get("key") if isinstance(device, dict) else None
            if key and key not in keys:
                keys.append(key)
    return keys
