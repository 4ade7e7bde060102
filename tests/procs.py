"""Commands run by the Python tests: each in a session of its own, and
ended with its whole process group when it returns or its deadline
passes, so that no shell, pipeline or background job that a test started
outlives the test.

    r = procs.run(argv, timeout=10, capture_output=True, text=True, ...)

takes subprocess.run's arguments (a timeout is required) and gives what it
gives; past the timeout it raises subprocess.TimeoutExpired after the
group is dead.

Under pytest, the run's watchdog (start_watchdog, called by conftest.py)
also ends every such command, and every tmux server and host they
started, when the run itself is killed: each command's environment
carries the run's mark, and its session is told to the watchdog.  A
command that ran past its deadline is noted in `late`; conftest.py ends
the run after that case, since what hangs there would hang the cases
after it too.
"""
import os
import select
import signal
import subprocess
import sys
import time

MARK = "RUVO_TEST_RUN"
late = []  # what ran past its deadline in the current case
_watchdog = None  # (the pipe to it, the pipe back) while it runs


def start_watchdog():
    """Starts the run's watchdog (tests/watchdog.py) and marks the
    environment that every command started from now on inherits."""
    global _watchdog
    token = f"{os.getpid()}.{time.time_ns()}"
    to_r, to_w = os.pipe()
    back_r, back_w = os.pipe()
    env = {k: v for k, v in os.environ.items() if k != MARK}
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "watchdog.py")
    subprocess.run([sys.executable, "-B", script, token], stdin=to_r, stdout=back_w,
                   stderr=subprocess.DEVNULL, env=env, start_new_session=True, check=True,
                   timeout=10)
    os.close(to_r)
    os.close(back_w)
    os.environ[MARK] = token
    _watchdog = (to_w, back_r)


def stop_watchdog(limit=10):
    """Lets the watchdog sweep and waits, within `limit` seconds, until it
    has: what the run started goes before the run ends."""
    global _watchdog
    if _watchdog is None:
        return
    to_w, back_r = _watchdog
    _watchdog = None
    os.close(to_w)
    select.select([back_r], [], [], limit)  # end of file once it is done
    os.close(back_r)


def tell_watchdog(kind, value):
    if _watchdog is not None:
        os.write(_watchdog[0], f"{kind} {value}\n".encode())


def marked(env):
    """env (None: this process's own) with the run's mark in it, and the
    library that RUVO_TEST_PRELOAD names preloaded: a test seam, which
    tests/hang.cpp uses to make every ruvo of a run hang."""
    env = dict(os.environ if env is None else env)
    if MARK in os.environ:
        env[MARK] = os.environ[MARK]
    if os.environ.get("RUVO_TEST_PRELOAD"):
        env["LD_PRELOAD"] = os.environ["RUVO_TEST_PRELOAD"]
        # A sanitizer's runtime would refuse to start after it.
        env["ASAN_OPTIONS"] = ":".join(filter(None, (env.get("ASAN_OPTIONS"),
                                                     "verify_asan_link_order=0")))
    return env


def kill_group(pgid):
    try:
        os.killpg(pgid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def run(argv, *, timeout, input=None, capture_output=False, check=False, **kwargs):
    if capture_output:
        kwargs["stdout"] = kwargs["stderr"] = subprocess.PIPE
    if input is not None:
        kwargs["stdin"] = subprocess.PIPE
    kwargs["start_new_session"] = True
    kwargs["env"] = marked(kwargs.get("env"))
    with subprocess.Popen(argv, **kwargs) as p:
        tell_watchdog("session", p.pid)
        try:
            out, err = p.communicate(input, timeout=timeout)
        except subprocess.TimeoutExpired as expired:
            late.append(f"{' '.join(map(str, argv))[:200]}: still running after {timeout} s")
            kill_group(p.pid)
            p.communicate()
            raise expired
        finally:
            # Whatever the command left behind in its group goes with it.
            # Its pid names the group for as long as any member lives.
            kill_group(p.pid)
    r = subprocess.CompletedProcess(argv, p.returncode, out, err)
    if check:
        r.check_returncode()
    return r
