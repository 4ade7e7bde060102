"""How the Python tests run under pytest.

    python3 -m pytest tests/preview_test.py -k fzf

The programs come from the build folder: RUVO_BUILD_DIR, else build/ in
the source tree (where the README's test command builds them).

  - Every case has a deadline of its own, DEADLINE seconds unless it is
    marked `@pytest.mark.deadline(N)`: past it, the case fails (tools.Late)
    and its clean-up runs.
  - A case that ran past a deadline, its own or one of its commands',
    ends the run: what hung there would hang the cases after it too, and
    the run must end well inside any timeout of ctest's.
  - Each case gets a scratch folder of its own, `work` in its module,
    removed however the case ends; `tmux_server` makes tmux servers
    that are stopped however it ends.
  - A case that cannot run here (one that needs root, in a run without
    it) is skipped, with the reason; a run with such a case and no
    failure ends with status 77, which ctest reports as not run: never
    as passed.
  - The run's watchdog (procs.start_watchdog) ends whatever the run
    started, and removes its scratch folders, even when the run is
    killed; SIGTERM and SIGHUP end the run as Ctrl-C does, clean-up
    included.
"""
import os
import signal
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import procs  # noqa: E402
import tools  # noqa: E402

DEADLINE = 20

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(os.environ.get("RUVO_BUILD_DIR") or os.path.join(SOURCE, "build"))


def _interrupted(sig, frame):
    raise KeyboardInterrupt(f"signal {sig}")


def pytest_configure(config):
    procs.start_watchdog()
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, _interrupted)


def pytest_unconfigure(config):
    procs.stop_watchdog()


def deadline_of(item):
    mark = item.get_closest_marker("deadline")
    return mark.args[0] if mark else DEADLINE


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_setup(item):
    seconds = deadline_of(item)

    def late(sig, frame):
        raise tools.Late(f"the case ran past its deadline of {seconds} s")

    del procs.late[:]
    signal.signal(signal.SIGALRM, late)
    signal.setitimer(signal.ITIMER_REAL, seconds)
    yield


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_call(item):
    module = item.module
    if hasattr(module, "failures"):
        del module.failures[:]
    yield
    signal.setitimer(signal.ITIMER_REAL, 0)
    noted = getattr(module, "failures", [])
    if noted:
        pytest.fail("\n".join(noted), pytrace=False)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_teardown(item):
    signal.setitimer(signal.ITIMER_REAL, 0)
    yield


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    yield
    if call.excinfo is not None and call.excinfo.errisinstance(tools.Late):
        procs.late.append(str(call.excinfo.value))
    if call.when == "teardown" and procs.late:
        item.session.shouldstop = "a deadline passed, so the run ends here: " + procs.late[0]


def pytest_terminal_summary(terminalreporter):
    if tools.said:
        terminalreporter.section("what the cases said")
        for line in tools.said:
            terminalreporter.line(line)


NOT_RUN = 77
skipped = []


def pytest_runtest_logreport(report):
    if report.skipped:
        skipped.append(report.nodeid)


def pytest_sessionfinish(session, exitstatus):
    if skipped and exitstatus == 0:
        session.exitstatus = NOT_RUN


@pytest.fixture(autouse=True)
def work(request):
    """The case's scratch folder, also `work` in the case's module."""
    name = request.module.__name__.replace("_test", "").replace("_", "-")
    folder = tools.scratch(f"ruvo-{name}-")
    request.module.work = folder
    try:
        yield folder
    finally:
        tools.remove(folder)


@pytest.fixture
def tmux_server():
    """tmux_server(socket, env, failures, as_user=()): a tmux_host.Tmux,
    stopped however the case ends, with every pane's process group."""
    from tmux_host import Tmux
    tools.need("tmux", "tmux")
    started = []

    def make(*args, **kwargs):
        started.append(Tmux(*args, **kwargs))
        return started[-1]
    try:
        yield make
    finally:
        for tmux in started:
            tmux.stop()
