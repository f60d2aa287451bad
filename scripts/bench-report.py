#!/usr/bin/python3
"""The report page's weight and load time: one run's page and a 16-node job's
page, with plotly.js minified (esbuild) and readable (no esbuild), each
opened several times in headless Chromium; prints each page's size and the
median and slowest time from the start of the load to every chart drawn.

usage: scripts/bench-report.py BIN RESULTS.json [--nodes 16] [--loads 5]
(BIN: the build's bin/; RESULTS.json: a run's results, e.g. the main job's)"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "analysis"))
import job_fixture  # noqa: E402


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                     "--window-size=1400,1000"):
        options.add_argument(argument)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def load_seconds(driver, page):
    """From the start of the load to every chart on the page drawn."""
    driver.get("about:blank")
    start = time.monotonic()
    driver.get("file://" + page)
    WebDriverWait(driver, 60).until(lambda d: d.execute_script(
        "const charts = document.querySelectorAll('div.chart');"
        "return document.readyState == 'complete' && charts.length > 0 && "
        "[...charts].every(c => c.querySelector('svg.main-svg'))"))
    return time.monotonic() - start


def write_page(bin_dir, source, page, env):
    done = subprocess.run([os.path.join(bin_dir, "oclbench"), "report", source, "--page", page],
                          capture_output=True, text=True, env=env, timeout=600)
    if done.returncode != 0:
        sys.exit("report failed: " + done.stdout + done.stderr)
    return os.path.getsize(page)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin")
    parser.add_argument("results")
    parser.add_argument("--nodes", type=int, default=16)
    parser.add_argument("--loads", type=int, default=5)
    options = parser.parse_args()
    with open(options.results, encoding="utf-8") as stream:
        results = __import__("json").load(stream)
    with tempfile.TemporaryDirectory() as scratch:
        job = job_fixture.nodes_job(os.path.join(scratch, "job"), results, options.nodes)
        empty = os.path.join(scratch, "no-tools")
        os.mkdir(empty)
        kinds = {"minified": dict(os.environ),
                 "readable": dict(os.environ, PATH=empty,
                                  XDG_CACHE_HOME=os.path.join(scratch, "cache"))}
        driver = browser()
        try:
            for name, source in (("one run", options.results),
                                 ("%d-node job" % options.nodes, job)):
                for kind, env in kinds.items():
                    page = os.path.join(scratch, "%s-%s.html" % (name.replace(" ", "-"), kind))
                    size = write_page(options.bin, source, page, env)
                    times = [load_seconds(driver, page) for _ in range(options.loads)]
                    print("%-12s %-8s %7.2f MB (%d bytes)  load: median %.2f s, slowest %.2f s "
                          "over %d loads" % (name, kind, size / 1e6, size,
                                             statistics.median(times), max(times), len(times)))
        finally:
            driver.quit()


if __name__ == "__main__":
    main()
