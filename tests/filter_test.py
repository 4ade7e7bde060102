#!/usr/bin/env python3
"""ruvo-256 end to end, and its recipes in the real hosts:

  - on ruvo's own output, byte for byte against `reference`, which
    rewrites the colour parameters with a colour search of its own;
    also cut off anywhere, mid-sequence included;
  - what it has read is on its output at once, a cut line too, before
    its input ends;
  - a read error, a write error and a closed pipe;
  - ranger 1.9.3 previewing a file through the README's scope.sh (ranger
    previews nothing as root: the case runs as nobody then), GNU screen
    4.9 showing `ruvo FILE | ruvo-256`, each in a tmux of the test's own:
    no stray text, and every cell in the colours the filter gives;
  - the README's shell function, in bash, zsh and dash.

    python3 -m pytest tests/filter_test.py [-k ranger]
"""
import math
import os
import random
import re
import select
import shutil
import subprocess
import time

import pytest

import procs
import tools
from conftest import BUILD as build, SOURCE as source

ruvo = os.path.join(build, "ruvo")
ruvo_256 = os.path.join(build, "ruvo-256")
failures = []  # the current case's, reported after it
work = None  # the current case's scratch folder


@pytest.fixture(autouse=True)
def open_to_nobody(work):
    os.chmod(work, 0o755)  # nobody runs ranger here, when the test runs as root


# --- the reference -----------------------------------------------------------

def lab(rgb):
    def linear(v):
        v /= 255
        return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4

    def f(t):
        return t ** (1 / 3) if t > 216 / 24389 else (24389 / 27 * t + 16) / 116

    r, g, b = (linear(c) for c in rgb)
    x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047
    y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b
    z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883
    return 116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))


def colour_of(n):
    if n >= 232:
        return (8 + 10 * (n - 232),) * 3
    levels = (0, 95, 135, 175, 215, 255)
    i = n - 16
    return levels[i // 36], levels[i // 6 % 6], levels[i % 6]


CANDIDATES = [(n, lab(colour_of(n))) for n in range(16, 256)]
_nearest = {}


def nearest(rgb):
    if rgb not in _nearest:
        want = lab(rgb)
        _nearest[rgb] = min(CANDIDATES, key=lambda c: (math.dist(want, c[1]), c[0]))[0]
    return _nearest[rgb]


SGR = re.compile(rb"\033\[([0-9;:]*)m")


def reference(data):
    """data with every whole 38;2;R;G;B and 48;2;R;G;B of an SGR
    sequence made 38;5;N and 48;5;N; nothing else changed."""
    def rewrite(m):
        if len(m.group(0)) > 64:
            return m.group(0)
        fields = m.group(1).split(b";")
        out, k = [], 0
        while k < len(fields):
            f = fields[k]
            if f.isdigit() and len(f) <= 3 and int(f) in (38, 48) and k + 4 < len(fields) and \
                    fields[k + 1].isdigit() and len(fields[k + 1]) <= 3 and int(fields[k + 1]) == 2 and \
                    all(c.isdigit() and len(c) <= 3 and int(c) <= 255 for c in fields[k + 2:k + 5]):
                rgb = tuple(int(c) for c in fields[k + 2:k + 5])
                out.append(f + b";5;" + str(nearest(rgb)).encode())
                k += 5
            else:
                out.append(f)
                k += 1
        return b"\033[" + b";".join(out) + b"m"
    return SGR.sub(rewrite, data)


def run(argv, limit=20, data=None, **kwargs):
    try:
        r = procs.run(argv, capture_output=True, timeout=limit, input=data,
                      stdin=None if data is not None else subprocess.DEVNULL, **kwargs)
    except subprocess.TimeoutExpired:
        failures.append(f"{' '.join(argv)}: still running after {limit} s")
        return None
    return r


# --- the filter ----------------------------------------------------------------

def ruvos_outputs():
    """(name, ruvo's output) for several widths, a range, header lines and
    two palettes, over a file of every byte value and noise."""
    rng = random.Random(11)
    data = bytes(range(256)) + rng.randbytes(20000)
    path = os.path.join(work, "input")
    with open(path, "wb") as f:
        f.write(data)
    texts = []
    for args in (["-w", "16"], ["-w", "100"], ["-r", "0-999"]):
        texts.append((" ".join(args), run([ruvo, *args, path]).stdout))
    texts.append(("two files, with header lines", run([ruvo, path, path]).stdout))
    for colours in ("palettes/viridis", "palettes/classes"):
        with open(os.path.join(source, colours)) as f:
            env = dict(os.environ, RUVO_COLORS=f.read())
        texts.append((colours, run([ruvo, "-w", "32", path], env=env).stdout))
    return texts


def test_on_ruvos_output_every_colour_is_rewritten_as_the_reference_does():
    for name, text in ruvos_outputs():
        got = run([ruvo_256], data=text)
        if got is None:
            continue
        if got.returncode != 0 or got.stderr or got.stdout != reference(text):
            failures.append(f"ruvo's output, {name}: status {got.returncode}, "
                            f"{got.stderr[:200]!r}, differs from the reference: "
                            f"{got.stdout != reference(text)}")
        if b"38;2;" in got.stdout or b"48;2;" in got.stdout:
            failures.append(f"ruvo's output, {name}: a 24-bit colour is left")


def test_output_cut_anywhere_passes_what_came_decided():
    """Cut anywhere, inside a sequence too: what came passes, decided."""
    rng = random.Random(11)
    text = ruvos_outputs()[0][1][:6000]
    for cut in list(range(0, 80)) + [rng.randrange(len(text)) for _ in range(40)]:
        got = run([ruvo_256], data=text[:cut])
        if got is not None and got.stdout != reference(text[:cut]):
            failures.append(f"ruvo's output cut after {cut} bytes: {got.stdout[-60:]!r}, not "
                            f"{reference(text[:cut])[-60:]!r}")
            break


def test_what_it_read_is_on_its_output_at_once():
    """A line, then a line cut short: each is on the output before more
    input comes."""
    p = subprocess.Popen([ruvo_256], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         start_new_session=True, env=procs.marked(None))
    try:
        for sent, want in (
            (b"    0000 \033[38;2;255;0;0m\033[48;2;0;0;255m\xe2\x96\x80\033[m\n",
             f"    0000 \033[38;5;{nearest((255, 0, 0))}m\033[48;5;{nearest((0, 0, 255))}m"
             "\u2580\033[m\n".encode()),
            (b"    0080 \033[38;2;0;0;0m\033[48;2;1",
             f"    0080 \033[38;5;{nearest((0, 0, 0))}m".encode()),
        ):
            p.stdin.write(sent)
            p.stdin.flush()
            got = b""
            deadline = time.monotonic() + 3
            while got != want and time.monotonic() < deadline:
                ready, _, _ = select.select([p.stdout], [], [], 0.1)
                if ready:
                    got += os.read(p.stdout.fileno(), 4096)
            if got != want:
                failures.append(f"at once: after {sent!r}, within 3 s: {got!r}, not {want!r}")
                procs.late.append("at once: not within 3 s")
                return
        p.stdin.write(b";2;3m")
        p.stdin.close()
        rest = p.stdout.read()
        if rest != f"\033[48;5;{nearest((1, 2, 3))}m".encode():
            failures.append(f"at once: the end of the cut sequence gave {rest!r}")
    finally:
        procs.kill_group(p.pid)
        p.wait()


def test_a_write_error():
    r = run(["sh", "-c", 'printf "x\\n" | "$1" >/dev/full', "sh", ruvo_256])
    if r is not None and (r.returncode != 1 or not re.match(
            rb"ruvo-256: .*No space left on device\n$", r.stderr)):
        failures.append(f"a write error: status {r.returncode}, {r.stderr!r}")


def test_a_read_error():
    r = run(["sh", "-c", '"$1" <"$2"', "sh", ruvo_256, work])
    if r is not None and (r.returncode, r.stderr) != (
            1, b"ruvo-256: (while reading) (stdin): Is a directory\n"):
        failures.append(f"a read error: status {r.returncode}, {r.stderr!r}")


def test_a_closed_pipe_ends_it_quietly():
    big = os.path.join(work, "big")
    with open(big, "wb") as f:
        f.write(random.Random(12).randbytes(1 << 20))
    r = run(["sh", "-c", '"$1" "$3" | "$2" | head -n 1 >/dev/null; echo "$?"', "sh", ruvo,
             ruvo_256, big])
    if r is not None and (r.stdout, r.stderr) != (b"0\n", b""):
        failures.append(f"a closed pipe: {r.stdout!r} {r.stderr!r}")


def test_an_operand_gets_the_usage():
    r = run([ruvo_256, "file"])
    if r is not None and (r.returncode, r.stderr) != (1, b"usage: ruvo-256\n"):
        failures.append(f"an operand: status {r.returncode}, {r.stderr!r}")


# --- the hosts ---------------------------------------------------------------

SCREEN_SGR = re.compile(r"\033\[([0-9;:]*)m")


def cells(text):
    """{label: [(fg, bg), ...]} of the rows of a dump as a terminal shows
    them: a colour is a 256-colour index, an (r, g, b) or None."""
    rows = {}
    for line in text.split("\n"):
        fg = bg = None
        got, i, label = [], 0, None
        m = re.search(r"([0-9a-f]{4,}) (?=\033|\u2580)", line)
        if not m:
            continue
        label = m.group(1)
        i = m.end()
        while i < len(line):
            s = SCREEN_SGR.match(line, i)
            if s:
                p = [int(x) if x else 0 for x in s.group(1).split(";")] if s.group(1) else [0]
                k = 0
                while k < len(p):
                    if p[k] == 0:
                        fg = bg = None
                    elif p[k] in (38, 48) and k + 2 < len(p) and p[k + 1] == 5:
                        if p[k] == 38:
                            fg = p[k + 2]
                        else:
                            bg = p[k + 2]
                        k += 2
                    elif p[k] in (38, 48) and k + 4 < len(p) and p[k + 1] == 2:
                        if p[k] == 38:
                            fg = tuple(p[k + 2:k + 5])
                        else:
                            bg = tuple(p[k + 2:k + 5])
                        k += 4
                    elif p[k] == 39:
                        fg = None
                    elif p[k] == 49:
                        bg = None
                    k += 1
                i = s.end()
                continue
            if line[i] == "\u2580":
                got.append((fg, bg))
            elif line[i] == "[":
                got.append(("stray", line[i]))
            elif got:
                break
            i += 1
        rows[label] = got
    return rows


def sockets():
    """A folder for tmux sockets that nobody may use too."""
    folder = os.path.join(work, "sockets")
    os.makedirs(folder, exist_ok=True)
    os.chmod(folder, 0o777)
    return folder


def host_env(home):
    return {"PATH": f"{build}:/usr/bin:/bin", "HOME": home, "LC_ALL": "C.UTF-8",
            "TERM": "xterm-256color", "SHELL": "/bin/sh"}


def judge(case, screen, path, width):
    """Every row on the screen has the cells, in the colours, that
    `ruvo -w width FILE | ruvo-256` gives for its label; no stray text."""
    want = cells(run([ruvo_256], data=run([ruvo, "-w", str(width), path]).stdout).stdout.decode())
    got = cells(screen)
    if not got:
        failures.append(f"{case}: no row of the dump on the screen")
    for label, row in got.items():
        if any(fg == "stray" for fg, _ in row):
            failures.append(f"{case}: stray text in the row {label}")
        elif label not in want or row != want[label][:len(row)] or not row:
            failures.append(f"{case}: the row {label} shows {row[:4]}..., not {want.get(label, [])[:4]}")
            return


def readme_block(after):
    """The indented block of the README that follows the line holding
    `after`, as its lines."""
    lines = open(os.path.join(source, "README.md"), encoding="utf-8").read().split("\n")
    for i, line in enumerate(lines):
        if after in line:
            block = []
            for l in lines[i + 1:]:
                if l.startswith("    "):
                    block.append(l[4:])
                elif block:
                    break
            return block
    failures.append(f"the README has no block after {after!r}")
    return []


def test_rangers_preview_through_the_readmes_scope_script(tmux_server):
    tools.need("ranger", "ranger")
    tools.need("tmux", "tmux")
    rc = readme_block("~/.config/ranger/rc.conf")
    scope = readme_block("an executable `~/.config/ranger/scope.sh`")
    if not rc or not scope:
        return
    manual = open(os.path.join(source, "docs", "ruvo-256.1"), encoding="utf-8").read()
    for line in rc + scope:
        if line not in manual:
            failures.append(f"the manual does not give the ranger recipe's line {line!r}")
    home = os.path.join(work, "ranger-home")
    os.makedirs(os.path.join(home, ".config", "ranger"))
    with open(os.path.join(home, ".config", "ranger", "rc.conf"), "w") as f:
        f.write("\n".join(rc) + "\n")
    script = os.path.join(home, ".config", "ranger", "scope.sh")
    with open(script, "w") as f:
        f.write("\n".join(scope) + "\n")
    os.chmod(script, 0o755)
    files = os.path.join(home, "files")
    os.makedirs(files)
    path = os.path.join(files, "a.bin")
    with open(path, "wb") as f:
        f.write(bytes(range(256)) * 8 + random.Random(13).randbytes(4096))
    as_user = []
    if os.geteuid() == 0:  # ranger turns previews off for root
        tools.need("runuser", "util-linux")
        # runuser sets HOME to nobody's own; ranger must find this one.
        as_user = [shutil.which("runuser"), "-u", "nobody", "--", "env", f"HOME={home}"]
        for d, _, names in os.walk(home):
            os.chmod(d, 0o777)
            for n in names:
                os.chmod(os.path.join(d, n), 0o777)
    tmux = tmux_server(os.path.join(sockets(), "ranger"), host_env(home), failures, as_user)
    tmux.start(f"cd {files} && ranger", 120, 30)
    text = tmux.wait_for("ranger: the preview", lambda t: len(cells(t)) >= 5, escapes=True)
    if text is None:
        return
    rows = cells(text)
    width = len(next(iter(rows.values())))
    if "[40m" in SCREEN_SGR.sub("", text) or "[38;" in SCREEN_SGR.sub("", text):
        failures.append("ranger: stray escape text in the pane")
    judge("ranger", text, path, width)


def test_gnu_screen_shows_the_readmes_recipe(tmux_server):
    tools.need("screen", "screen")
    tools.need("tmux", "tmux")
    line = [l for l in readme_block("GNU screen 4.9") if "ruvo-256" in l]
    if not line:
        failures.append("the README has no recipe for GNU screen")
        return
    path = os.path.join(work, "file")
    with open(path, "wb") as f:
        f.write(bytes(range(256)) + random.Random(14).randbytes(1500))
    command = line[0].lstrip("$ ").replace("file", path) + "; sleep 30"
    tmux = tmux_server(os.path.join(sockets(), "screen"), host_env(work), failures)
    tmux.start(f"screen -q sh -c {shlex_quote(command)}", 160, 40)
    text = tmux.wait_for("screen: the dump", lambda t: "0680 " in t, escapes=True)
    if text is not None:
        judge("screen", text, path, 64)


def shlex_quote(s):
    return "'" + s.replace("'", "'\\''") + "'"


@pytest.mark.parametrize("colorterm, marker", (("", b"38;5;"), ("truecolor", b"38;2;"),
                                               ("24bit", b"38;2;")), ids=lambda v: repr(v))
@pytest.mark.parametrize("shell", ("bash", "zsh", "dash"))
def test_the_readmes_shell_function(shell, colorterm, marker):
    """The README's function, in bash, zsh and dash: the filter where
    COLORTERM does not announce 24-bit colour, and not where it does."""
    tools.need(shell, shell)
    block = readme_block("announce 24-bit colour:")
    if not block:
        return
    definition = "\n".join(block)
    path = os.path.join(work, "small")
    with open(path, "wb") as f:
        f.write(b"\x00\x41\xff")
    env = {"PATH": f"{build}:/usr/bin:/bin"}
    if colorterm:
        env["COLORTERM"] = colorterm
    r = run([shell, "-c", definition + "\nruvo \"$1\"", shell, path], env=env)
    if r is not None and (r.returncode != 0 or marker not in r.stdout):
        failures.append(f"the shell function in {shell}, COLORTERM={colorterm!r}: "
                        f"{r.stdout[:60]!r} {r.stderr[:200]!r}")
