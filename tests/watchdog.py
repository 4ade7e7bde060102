"""The run's watchdog: whatever a Python test run started goes with the
run, however the run ends, even by SIGKILL from ctest's timeout, which
leaves no chance for its own clean-up.

    python3 watchdog.py TOKEN      (started by procs.start_watchdog)

It leaves its starter at once (which waits for that, not for the
watchdog), in a session of its own, so that no kill meant for the run's
processes reaches it.  It then reads lines from standard input, a pipe
whose other end only the run holds:

    dir PATH       a scratch folder to remove, if still there, at the end
    session SID    a session whose processes go at the end

At end of file (the run ended, one way or another) it kills every
process whose environment carries RUVO_TEST_RUN=TOKEN (tmux servers and
the hosts in their panes detach from every session, but keep their
environment) or that is in one of the sessions, and removes the folders.
Then it closes its standard output, which tells a run that is still
there that the sweep is done.
"""
import os
import shutil
import signal
import sys

MARK = "RUVO_TEST_RUN"


def marked(pid, token, sessions):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            if f"{MARK}={token}".encode() in f.read().split(b"\0"):
                return True
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read()
        # The command's name is in parentheses and may hold anything.
        fields = stat[stat.rindex(b")") + 2:].split()
        return fields[0] != b"Z" and int(fields[3]) in sessions
    except (OSError, ValueError, IndexError):
        return False


def sweep(token, sessions):
    """Kills the run's processes, again until a look finds none: one may
    have started another between the look and the kill."""
    me = os.getpid()
    for _ in range(50):
        found = [int(p) for p in os.listdir("/proc")
                 if p.isdigit() and int(p) != me and marked(p, token, sessions)]
        if not found:
            return
        for pid in found:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


def main():
    token = sys.argv[1]
    if os.fork() != 0:
        os._exit(0)  # the starter waits for this one only
    folders, sessions = set(), set()
    for line in sys.stdin.buffer:
        kind, _, value = line.rstrip(b"\n").partition(b" ")
        if kind == b"dir":
            folders.add(os.fsdecode(value))
        elif kind == b"session":
            sessions.add(int(value))
    sweep(token, sessions)
    for d in folders:
        shutil.rmtree(d, ignore_errors=True)
    os.close(1)


if __name__ == "__main__":
    main()
