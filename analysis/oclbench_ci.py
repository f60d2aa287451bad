"""What CI systems read of the scripts' results: JUnit XML and the job summary
that GitHub Actions shows ($GITHUB_STEP_SUMMARY)."""

import os
import xml.etree.ElementTree as ElementTree


class TestCase:
    """One JUnit test case: passed, failed (failure: its message) or skipped."""

    def __init__(self, name, classname, failure=None, skipped=None, detail=""):
        self.name, self.classname = name, classname
        self.failure, self.skipped, self.detail = failure, skipped, detail


def junit_xml(suite, cases):
    failures = sum(1 for case in cases if case.failure is not None)
    skipped = sum(1 for case in cases if case.failure is None and case.skipped is not None)
    counts = {"name": suite, "tests": str(len(cases)), "failures": str(failures),
              "errors": "0", "skipped": str(skipped)}
    root = ElementTree.Element("testsuites", counts)
    node = ElementTree.SubElement(root, "testsuite", counts)
    for case in cases:
        test = ElementTree.SubElement(node, "testcase", {"name": case.name,
                                                          "classname": case.classname})
        if case.failure is not None:
            ElementTree.SubElement(test, "failure", {"message": case.failure}).text = case.detail
        elif case.skipped is not None:
            ElementTree.SubElement(test, "skipped", {"message": case.skipped})
    ElementTree.indent(root)
    return ElementTree.tostring(root, encoding="unicode", xml_declaration=True) + "\n"


def write_junit(path, suite, cases):
    with open(path, "w", encoding="utf-8") as stream:
        stream.write(junit_xml(suite, cases))


def markdown_table(table):
    """table: the header, then the rows, each a sequence of cell texts."""
    def line(cells):
        return "| " + " | ".join(str(cell).replace("|", "\\|") for cell in cells) + " |"
    return "\n".join([line(table[0]), line(["---"] * len(table[0]))] +
                     [line(row) for row in table[1:]]) + "\n"


def append_step_summary(markdown):
    """Appends markdown to the file $GITHUB_STEP_SUMMARY names, where it is set."""
    path = os.environ.get("GITHUB_STEP_SUMMARY")
    if not path:
        return
    with open(path, "a", encoding="utf-8") as stream:
        stream.write(markdown if markdown.endswith("\n") else markdown + "\n")
