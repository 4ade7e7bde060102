"""The Python tests themselves, with a ruvo that never ends (tests/hang.cpp,
preloaded through RUVO_TEST_PRELOAD): a run of the fzf preview case
fails by its own deadline, well inside any timeout of ctest's, and a run
killed by SIGKILL, as ctest's timeout kills, leaves no tmux server, no
host and no scratch folder.

Each inner run gets a temporary folder of its own (TMPDIR), which every
process it starts inherits: what is left of it is found by that folder,
in the environment of a process or on the disk.

    python3 -m pytest tests/deadline_test.py
"""
import os
import signal
import subprocess
import sys
import time

import pytest

import procs
import tools
from conftest import BUILD

HANG = os.path.join(BUILD, "tests", "libruvo_hang.so")
HERE = os.path.dirname(os.path.abspath(__file__))
CASE = ["preview_test.py", "-k", "every_row_whole and fzf-120"]


def inner_run(tmp):
    """The fzf preview case, with every ruvo hanging, in a session of its
    own; its temporary folder is tmp."""
    for tool, package in (("tmux", "tmux"), ("fzf", "fzf")):
        tools.need(tool, package)
    if not os.path.exists(HANG):
        pytest.fail(f"no {HANG}: build the target ruvo_hang", pytrace=False)
    env = procs.marked(None)
    env.update(TMPDIR=tmp, RUVO_TEST_PRELOAD=HANG, RUVO_BUILD_DIR=BUILD)
    return subprocess.Popen([sys.executable, "-B", "-m", "pytest", "-q", "-p", "no:cacheprovider",
                             *CASE], cwd=HERE, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, start_new_session=True)


def processes_of(tmp):
    """The processes whose environment names tmp."""
    found = []
    mark = f"={tmp}".encode()
    for p in os.listdir("/proc"):
        if not p.isdigit() or int(p) == os.getpid():
            continue
        try:
            with open(f"/proc/{p}/environ", "rb") as f:
                if any(v.endswith(mark) or mark + b"/" in v for v in f.read().split(b"\0")):
                    with open(f"/proc/{p}/stat", "rb") as f:
                        stat = f.read()
                    if stat[stat.rindex(b")") + 2:].split()[0] != b"Z":
                        found.append(int(p))
        except OSError:
            pass
    return found


def command_of(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read()
    except OSError:
        return b""


def nothing_left(tmp, limit):
    """([processes], [files]) left of the run, once both are empty or
    `limit` seconds have passed."""
    deadline = time.monotonic() + limit
    while True:
        left = processes_of(tmp), os.listdir(tmp)
        if left == ([], []) or time.monotonic() > deadline:
            return left
        time.sleep(0.1)


@pytest.fixture
def tmp(work):
    folder = os.path.join(work, "tmp")
    os.makedirs(folder)
    try:
        yield folder
    finally:
        for pid in processes_of(folder):
            os.kill(pid, signal.SIGKILL)


@pytest.mark.deadline(40)
def test_a_hung_ruvo_fails_the_case_by_its_own_deadline(tmp):
    start = time.monotonic()
    run = inner_run(tmp)
    try:
        out, _ = run.communicate(timeout=30)
    finally:
        procs.kill_group(run.pid)
        run.wait()
    took = time.monotonic() - start
    assert run.returncode not in (0, 77), out.decode(errors="replace")[-2000:]
    assert b"not on the screen within" in out, out.decode(errors="replace")[-2000:]
    assert took < 25, f"the run took {took:.1f} s"
    assert nothing_left(tmp, 5) == ([], []), "left behind by the run"


@pytest.mark.deadline(40)
def test_a_run_killed_as_ctest_kills_it_leaves_nothing(tmp):
    run = inner_run(tmp)
    try:
        # Killed while its tmux server and fzf run.
        deadline = time.monotonic() + 10
        while not any(b"tmux" in command_of(p) for p in processes_of(tmp)):
            assert time.monotonic() < deadline, "no tmux server of the run within 10 s"
            assert run.poll() is None, "the run ended before its tmux server started"
            time.sleep(0.1)
        os.kill(run.pid, signal.SIGKILL)
        run.wait()
        processes, files = nothing_left(tmp, 5)
        assert processes == [], "processes left 5 s after the run was killed"
        assert files == [], "files left 5 s after the run was killed"
    finally:
        procs.kill_group(run.pid)
        if run.poll() is None:
            run.wait()
