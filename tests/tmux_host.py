"""A tmux server of a test's own, for running a real host (fzf, lf,
ranger, screen) in a terminal of a given size and reading its screen:

    tmux = Tmux(socket_path, env, failures)       # as_user=[...] for runuser
    try:
        tmux.start("cd DIR && lf", 120, 40)
        text = tmux.wait_for("lf: the preview", lambda t: "0000" in t)
    finally:
        tmux.stop()

Every call has its own deadline; wait_for notes a failure, with the
screen, where the condition does not hold in time; stop() ends the
server and the process group of every pane.
"""
import time

import procs


class Tmux:
    def __init__(self, socket, env, failures, as_user=()):
        self.base = [*as_user, "tmux", "-f", "/dev/null", "-S", socket]
        self.env = env
        self.failures = failures

    def start(self, script, columns, rows):
        procs.run(self.base + ["new-session", "-d", "-x", str(columns), "-y", str(rows), script],
                  timeout=10, env=self.env, check=True)

    def keys(self, *keys):
        procs.run(self.base + ["send-keys", *keys], timeout=5, check=True)

    def screen(self, escapes=False):
        """The pane's text; with escapes, its colours as SGR sequences."""
        r = procs.run(self.base + ["capture-pane", "-p", *(["-e"] if escapes else [])],
                      timeout=5, capture_output=True)
        return r.stdout.decode("utf-8", "replace")

    def wait_for(self, what, test, limit=10, escapes=False, still=False):
        """The screen once test(screen) holds, and with `still` once it has
        also stopped changing (a host may still be drawing its last row),
        within `limit` seconds; else None, and a failure that shows the
        screen."""
        deadline = time.monotonic() + limit
        last = None
        while True:
            text = self.screen(escapes)
            if test(text) and (not still or text == last):
                return text
            last = text if test(text) else None
            if time.monotonic() > deadline:
                self.failures.append(f"{what}: not on the screen within {limit} s:\n"
                                     f"{self.screen()[:1500]}")
                procs.late.append(f"{what}: not on the screen within {limit} s")
                return None
            time.sleep(0.2 if last is not None else 0.1)

    def pane_pid(self):
        r = procs.run(self.base + ["display-message", "-p", "#{pane_pid}"], timeout=5,
                      capture_output=True, text=True)
        return int(r.stdout.strip())

    def stop(self):
        r = procs.run(self.base + ["list-panes", "-a", "-F", "#{pane_pid}"], timeout=5,
                      capture_output=True, text=True)
        procs.run(self.base + ["kill-server"], timeout=5, capture_output=True)
        for pane in r.stdout.split():
            procs.kill_group(int(pane))
