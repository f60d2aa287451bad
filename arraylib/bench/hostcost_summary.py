"""The host-cost benchmark's table: from arraylibHostCost's Google Benchmark
JSON, each step shape's nanoseconds per operation (median, min and cv over
its repetitions, and the median over the issuing loop alone) beside the
target, as a Markdown table; with the directory that
bench-hostcost-instructions.sh wrote, the issuing loop's host instructions
an operation as well ("-" for a shape without them).

    hostcost_summary.py HOSTCOST.json [INSTRUCTIONS_DIR]

Exit status 0 with the table (a missed target or a failed shape is a row of
it), 2 for a file that is not such a JSON."""

import json
import os
import statistics
import sys

TARGET_NS = 50  # per operation, for every shape
PREFIX = "HostCost/"


class BadInput(Exception):
    pass


class Shape:
    def __init__(self, name):
        self.name = name
        self.step = ""
        self.operations = None
        self.figures = []  # ns per operation, one a repetition
        self.issuing = []  # the same over the issuing loop alone
        self.error = ""
        self.instructions = None  # an operation, in the issuing loop


def shape_name(run_name):
    """HostCost/<shape>/manual_time -> <shape>."""
    if not run_name.startswith(PREFIX):
        raise BadInput("'%s' is no host-cost benchmark" % run_name)
    return run_name[len(PREFIX):].split("/")[0]


def read_shapes(path):
    try:
        with open(path, encoding="utf-8") as file:
            data = json.load(file)
        entries = data["benchmarks"]
        shapes = {}
        for entry in entries:
            if entry.get("run_type", "iteration") != "iteration":
                continue
            name = shape_name(entry["run_name"])
            shape = shapes.setdefault(name, Shape(name))
            shape.step = entry.get("label", shape.step)
            if entry.get("error_occurred"):
                shape.error = entry.get("error_message", "failed")
                continue
            shape.operations = int(entry["ops_per_step"])
            shape.figures.append(float(entry["ns_per_op"]))
            if "issue_ns_per_op" in entry:
                shape.issuing.append(float(entry["issue_ns_per_op"]))
        return list(shapes.values())
    except (OSError, ValueError, KeyError, TypeError) as error:
        raise BadInput("not a host-cost benchmark's JSON (%s)" % error)


def counted_instructions(path):
    """The instructions that callgrind counted: its file's summary line."""
    with open(path, encoding="utf-8") as file:
        for line in file:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    raise ValueError("no summary line")


def read_instructions(shape, directory):
    """Instructions an operation of the shape's counted passes, or None."""
    run = os.path.join(directory, shape.name + ".json")
    counts = os.path.join(directory, shape.name + ".callgrind")
    if not (os.path.exists(run) and os.path.exists(counts)):
        return None
    try:
        with open(run, encoding="utf-8") as file:
            entries = [e for e in json.load(file)["benchmarks"]
                       if e.get("run_type", "iteration") == "iteration"
                       and not e.get("error_occurred")]
        operations = sum(e["iterations"] * e["steps_per_pass"] * e["ops_per_step"]
                         for e in entries)
        return counted_instructions(counts) / operations if operations else None
    except (OSError, ValueError, KeyError, TypeError, IndexError) as error:
        raise BadInput("%s: not an instruction count (%s)" % (counts, error))


def cell(text):
    return str(text).replace("|", "\\|")


def row(shape):
    if not shape.figures:
        why = shape.error or "no repetition"
        return "| %s | %s | - | - | - | - | - | - | <= %d ns | no figure: %s |" % (
            cell(shape.name), cell(shape.step), TARGET_NS, cell(why))
    median = statistics.median(shape.figures)
    mean = statistics.mean(shape.figures)
    cv = statistics.stdev(shape.figures) / mean if len(shape.figures) > 1 and mean > 0 else 0
    verdict = "met" if median <= TARGET_NS else "missed"
    issuing = "%.0f" % statistics.median(shape.issuing) if shape.issuing else "-"
    instructions = "%.0f" % shape.instructions if shape.instructions is not None else "-"
    return "| %s | %s | %d | %.0f | %.0f | %.1f %% | %s | %s | <= %d ns | %s |" % (
        cell(shape.name), cell(shape.step), shape.operations, median, min(shape.figures),
        100 * cv, issuing, instructions, TARGET_NS, verdict)


def table(shapes):
    lines = ["| host cost per operation | step | operations | median (ns) | min (ns) | cv "
             "| issuing loop (ns) | instructions | target | verdict |",
             "|---|---|---:|---:|---:|---:|---:|---:|---:|---|"]
    return "\n".join(lines + [row(shape) for shape in shapes]) + "\n"


def main(argv):
    if len(argv) not in (2, 3):
        print("usage: hostcost_summary.py HOSTCOST.json [INSTRUCTIONS_DIR]", file=sys.stderr)
        return 2
    try:
        shapes = read_shapes(argv[1])
        for shape in shapes if len(argv) == 3 else []:
            shape.instructions = read_instructions(shape, argv[2])
    except BadInput as error:
        print("%s: %s" % (argv[1], error), file=sys.stderr)
        return 2
    if not shapes:
        print("%s: no host-cost benchmark in it" % argv[1], file=sys.stderr)
        return 2
    sys.stdout.write(table(shapes))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
