"""Plotly's JavaScript for the report page, minified once with esbuild and
kept in a cache keyed by the source's hash ($XDG_CACHE_HOME/oclbench, or
~/.cache/oclbench). Debian ships plotly.js readable (8.6 MB); minified it is
about 3.8 MB. Without esbuild the page embeds the readable text."""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

import plotly.offline

MINIFY_TIMEOUT_S = 120


def cache_directory():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "oclbench")


def warn(message):
    print("oclbench report: warning: %s; the page embeds plotly.js unminified" % message,
          file=sys.stderr)


def minified(source):
    """source minified by esbuild, or None (with a warning) where it cannot be."""
    esbuild = shutil.which("esbuild")
    if not esbuild:
        warn("esbuild not found (Debian's package esbuild)")
        return None
    try:
        done = subprocess.run([esbuild, "--minify", "--log-level=error"], input=source,
                              capture_output=True, text=True, timeout=MINIFY_TIMEOUT_S)
    except (OSError, subprocess.TimeoutExpired) as error:
        warn("esbuild failed (%s)" % error)
        return None
    if done.returncode != 0 or not done.stdout:
        warn("esbuild failed (exit status %d: %s)" % (done.returncode, done.stderr.strip()))
        return None
    return done.stdout


def store(path, content):
    """Writes the cache file through a rename (a concurrent reader sees all or
    nothing); a cache that cannot be written only costs the next page a minify."""
    temporary = None
    try:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        handle, temporary = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".plotly-")
        with os.fdopen(handle, "w", encoding="utf-8") as stream:
            stream.write(content)
        os.replace(temporary, path)
    except OSError as error:
        if temporary and os.path.exists(temporary):
            os.unlink(temporary)
        print("oclbench report: warning: cannot cache the minified plotly.js in %s (%s)" % (
            path, error.strerror), file=sys.stderr)


def plotly_js():
    source = plotly.offline.get_plotlyjs()
    digest = hashlib.sha256(source.encode("utf-8")).hexdigest()[:32]
    path = os.path.join(cache_directory(), "plotly-%s.min.js" % digest)
    try:
        with open(path, encoding="utf-8") as stream:
            return stream.read()
    except OSError:
        pass
    small = minified(source)
    if small is None:
        return source
    store(path, small)
    return small
