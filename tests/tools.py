"""What the Python tests share under pytest (conftest.py wires it in).

A program the tests need from the machine that is missing fails the case,
naming the Debian package that brings it: a test that did not run never
counts as passed.

    tools.need("fzf", "fzf")        # fails the case if fzf is missing

A case's checks go on after one fails, so that its report names all that
is wrong: each module keeps them in its own `failures` list, which
conftest.py empties before each case and reports after it.

A case says what the reader must see even when it passes (an example
left to another test, with the reason) with say(): the run lists it at
its end.

Scratch folders are made by scratch(), which tells the run's watchdog, so
that they go even when the run is killed.
"""
import os
import shutil
import tempfile

import pytest

import procs


class Late(Exception):
    """A case ran past its own deadline."""


def missing(tool, package):
    """None when tool (a command on PATH, or an absolute path) is here;
    else the line that says what to install."""
    if os.path.exists(tool) if tool.startswith("/") else shutil.which(tool):
        return None
    return f"not run: {tool} is missing; install the Debian package {package}"


def need(tool, package):
    """Fails the case, naming the package, when tool is missing."""
    line = missing(tool, package)
    if line:
        pytest.fail(line, pytrace=False)


def scratch(prefix):
    """A new scratch folder, removed by remove() or, failing that, by the
    run's watchdog at the end of the run."""
    d = tempfile.mkdtemp(prefix=prefix)
    procs.tell_watchdog("dir", d)
    return d


def remove(folder):
    """Removes a scratch folder, whatever a case left unreadable in it."""
    for top, dirs, _ in os.walk(folder):
        for d in dirs:
            try:
                os.chmod(os.path.join(top, d), 0o700)
            except OSError:
                pass
    shutil.rmtree(folder, ignore_errors=True)


said = []  # what the cases said, for the end of the run


def say(line):
    said.append(line)
