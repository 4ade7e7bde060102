#!/usr/bin/env python3
"""ruvo-preview, and the preview recipes of the README and the manual run
as they are written there, with the real programs:

  - panes of 10 to 600 columns and 1 to 40 lines, under dash and bash's
    POSIX mode: byte for byte `ruvo -w W -r 0+N FILE`, W the widest
    seamless width that fits;
  - where the pane's size comes from, arguments past the third, and a
    pane too narrow for any line;
  - what is not a regular file (a directory, a FIFO, a device, a socket,
    a missing file), each within its own deadline;
  - fzf, lf and vifm in tmux (a server of the test's own, default
    settings, two window sizes): every row of the preview whole under its
    own label, labels in steps of 2 x W, the pane filled, and where the
    host passes 24-bit colour, every cell's colours those of its bytes;
    fzf's memory with a 1 GiB file under the cursor;
  - git diff with the textconv driver, less -RS and paste.

A program that is missing fails the case, naming its Debian package.

    python3 -m pytest tests/preview_test.py [-k fzf]
"""
import os
import re
import shutil
import socket
import subprocess
import time

import pytest

import dump_reader
import procs
import tools
from conftest import BUILD as build, SOURCE as source

ruvo = os.path.join(build, "ruvo")
preview = os.path.join(build, "ruvo-preview")
failures = []  # the current case's, reported after it
work = None  # the current case's scratch folder
PALETTE = dump_reader.default_palette(source)


@pytest.fixture(autouse=True)
def host_tmp(work):
    """The hosts' own temporary files (vifm's and nnn's FIFOs, which a
    killed host leaves behind) go into the scratch folder."""
    os.makedirs(os.path.join(work, "tmp"))


def clean_env(**more):
    """A user's environment, with none of the pane's size in it."""
    e = {"PATH": f"{build}:/usr/bin:/bin", "HOME": os.path.join(work, "home"),
         "LC_ALL": "C.UTF-8", "TERM": "xterm-256color", "TMPDIR": os.path.join(work, "tmp")}
    e.update(more)
    return e


def run(argv, limit=5, **env):
    """(status, stdout bytes) of argv with no terminal, or None past its
    deadline (a failure is noted)."""
    try:
        r = procs.run(argv, capture_output=True, timeout=limit, env=clean_env(**env),
                      stdin=subprocess.DEVNULL, cwd=work)
    except subprocess.TimeoutExpired:
        failures.append(f"{' '.join(argv)}: still running after {limit} s")
        return None
    return r.returncode, r.stdout, r.stderr


def widest(columns):
    """The widest seamless width whose line fits: W + 9 <= columns."""
    w = 512
    while w > 1 and w + 9 > columns:
        w //= 2
    return w if w + 9 <= columns else None


def expect_dump(case, got, columns, lines, path, shell="dash", **env):
    w = widest(columns)
    want = run([ruvo, "-w", str(w), "-r", f"0+{lines * 2 * w}", path])
    if got is None or want is None:
        return
    if got[0] != 0 or got[2]:
        failures.append(f"{case}: status {got[0]}, stderr {got[2][:200]!r}")
    if got[1] != want[1]:
        failures.append(f"{case}: {len(got[1])} bytes, not the {len(want[1])} of "
                        f"ruvo -w {w} -r 0+{lines * 2 * w}")


def files():
    """(a 1 MiB file, a file of 300 bytes) in the scratch folder."""
    big = os.path.join(work, "big.bin")
    with open(big, "wb") as f:
        f.write(os.urandom(1 << 20))
    small = os.path.join(work, "small.bin")
    with open(small, "wb") as f:
        f.write(os.urandom(300))
    return big, small


SHELLS = {"dash": ["dash"], "bash": ["bash", "--posix"]}


@pytest.mark.parametrize("shell", SHELLS)
@pytest.mark.parametrize("lines", (1, 2, 24, 40))
@pytest.mark.parametrize("columns", (10, 11, 17, 18, 25, 26, 41, 42, 72, 73, 74, 136, 137, 138,
                                     264, 265, 521, 600))
def test_a_pane_of_this_size_shows_the_widest_dump_that_fits(shell, columns, lines):
    tools.need(shell, shell)
    big, _ = files()
    got = run(SHELLS[shell] + [preview, big, str(columns), str(lines)])
    expect_dump(f"{shell}: {columns} x {lines}", got, columns, lines, big)


@pytest.mark.parametrize("shell", SHELLS)
def test_a_file_smaller_than_the_pane(shell):
    tools.need(shell, shell)
    _, small = files()
    got = run(SHELLS[shell] + [preview, small, "80", "40"])
    expect_dump(f"{shell}: a file smaller than the pane", got, 80, 40, small)


# Where the size comes from: arguments, then fzf's, then COLUMNS and
# LINES, then 80 x 24 (no terminal here); a value that is no whole number
# above 0 is passed over.
SIZE_SOURCES = (
    ("arguments first", ["137", "3"], {"FZF_PREVIEW_COLUMNS": "30", "COLUMNS": "20"}, 137, 3),
    ("lf's five arguments", ["137", "3", "60", "1"], {}, 137, 3),
    ("fzf's size", [], {"FZF_PREVIEW_COLUMNS": "41", "FZF_PREVIEW_LINES": "5",
                        "COLUMNS": "200", "LINES": "9"}, 41, 5),
    ("COLUMNS and LINES", [], {"COLUMNS": "73", "LINES": "2"}, 73, 2),
    ("columns given, lines from LINES", ["300"], {"LINES": "4"}, 300, 4),
    ("no size at all", [], {}, 80, 24),
    ("sizes that are no sizes", ["0", "-5"], {"FZF_PREVIEW_COLUMNS": "wide",
                                              "COLUMNS": "26", "LINES": "3"}, 26, 3),
)


@pytest.mark.parametrize("case, args, env, columns, lines", SIZE_SOURCES,
                         ids=[row[0] for row in SIZE_SOURCES])
def test_where_the_size_comes_from(case, args, env, columns, lines):
    tools.need("dash", "dash")
    big, _ = files()
    got = run(["dash", preview, big] + args, **env)
    expect_dump(f"size: {case}", got, columns, lines, big)


def test_a_file_named_like_an_option():
    tools.need("dash", "dash")
    _, small = files()
    shutil.copy(small, os.path.join(work, "-w"))
    got = run(["dash", preview, "-w", "26", "2"])
    expect_dump("a file named -w", got, 26, 2, os.path.join(work, "-w"))


@pytest.mark.parametrize("columns", (1, 9))
def test_no_line_fits_a_pane_narrower_than_10_columns(columns):
    tools.need("dash", "dash")
    big, _ = files()
    got = run(["dash", preview, big, str(columns), "5"])
    if got is not None and (got[1] or got[0] != 1):
        failures.append(f"a pane of {columns} columns: status {got[0]}, output {got[1][:40]!r}")


def as_a_user():
    """The start of a command line that runs a command as a normal user:
    nothing, unless this is root, which may read and search anything;
    then runuser, as nobody, with the scratch folder open to it."""
    if os.geteuid() != 0:
        return []
    tools.need("runuser", "util-linux")
    os.chmod(work, 0o755)
    return [shutil.which("runuser"), "-u", "nobody", "--"]


NOT_FILES = ("a directory", "a FIFO", "a device", "a socket", "a missing file",
             "a dangling link", "an unreadable file")


@pytest.mark.parametrize("columns", (12, 80))
@pytest.mark.parametrize("case", NOT_FILES)
def test_what_is_not_a_regular_file_gets_a_line_that_fits(case, columns):
    """One line that fits the pane, no escape in it, status 1, within its
    own deadline: the preview must never hang on a FIFO or a device."""
    tools.need("dash", "dash")
    path = os.path.join(work, "it")
    s = socket.socket(socket.AF_UNIX)
    try:
        if case == "a directory":
            os.makedirs(path)
        elif case == "a FIFO":
            os.mkfifo(path)
        elif case == "a device":
            path = "/dev/zero"
        elif case == "a socket":
            s.bind(path)
        elif case == "a dangling link":
            os.symlink(os.path.join(work, "nowhere"), path)
        elif case == "an unreadable file":
            with open(path, "wb") as f:
                f.write(b"secret")
            os.chmod(path, 0)
        got = run(as_a_user() + ["dash", preview, path, str(columns), "10"], limit=2)
        if got is None:
            return
        status, out, err = got
        lines = out.decode("utf-8", "replace").split("\n")
        if status != 1 or len(lines) != 2 or lines[1] != "" or not lines[0] or \
                len(lines[0]) > columns or "\033" in lines[0] or err:
            failures.append(f"{case} in {columns} columns: status {status}, "
                            f"output {out[:100]!r}, stderr {err[:100]!r}")
    finally:
        s.close()


SEARCH_CASES = (  # the case, the path from the scratch folder, given whole, what it says
    ("a file below it", "search/locked/sub/file", True, "not readable"),
    ("a name right in it", "search/locked/nothing", True, "not readable"),
    ("the same, relative", "search/locked/sub/file", False, "not readable"),
    ("a missing file in a folder that can be searched", "search/nothing/file", True,
     "no such file"),
)


@pytest.mark.parametrize("case, path, whole, want", SEARCH_CASES,
                         ids=[row[0] for row in SEARCH_CASES])
def test_behind_a_folder_that_cannot_be_searched(case, path, whole, want):
    """A file in a folder that the user may not search may well be there:
    it is "not readable", not missing; a file that is missing from a
    folder the user may search is "no such file".  As root, which may
    search anything, the case runs as nobody."""
    tools.need("dash", "dash")
    base = os.path.join(work, "search")
    locked = os.path.join(base, "locked")
    os.makedirs(os.path.join(locked, "sub"))
    with open(os.path.join(locked, "sub", "file"), "wb") as f:
        f.write(b"secret")
    as_user = as_a_user()
    os.chmod(base, 0o755)
    os.chmod(locked, 0)
    if whole:
        path = os.path.join(work, path)
    got = run(as_user + ["dash", preview, path, "80", "10"], limit=5)
    if got is not None and (got[0], got[1]) != (1, (want + "\n").encode()):
        failures.append(f"a folder that cannot be searched, {case}: status {got[0]}, "
                        f"output {got[1][:80]!r}, not {want!r}")


# --- real programs in tmux ---------------------------------------------------

SGR = re.compile(r"\033\[([0-9;:]*)m")


def screen_of(text):
    """`capture-pane -e -p` text as rows of (character, fg, bg), as a
    terminal reads it; a colour is (r, g, b), an index, or None."""
    rows, fg, bg = [[]], None, None
    i = 0
    while i < len(text):
        if text[i] == "\n":
            rows.append([])
            i += 1
            continue
        m = SGR.match(text, i)
        if m:
            p = [int(x) if x else 0 for x in re.split("[;:]", m.group(1))] or [0]
            k = 0
            while k < len(p):
                v = p[k]
                if v == 0:
                    fg = bg = None
                elif v in (38, 48) and k + 1 < len(p) and p[k + 1] == 2:
                    colour = tuple(p[k + 2:k + 5])
                    fg, bg = (colour, bg) if v == 38 else (fg, colour)
                    k += 4
                elif v in (38, 48) and k + 1 < len(p) and p[k + 1] == 5:
                    fg, bg = (p[k + 2], bg) if v == 38 else (fg, p[k + 2])
                    k += 2
                elif 30 <= v <= 37 or 90 <= v <= 97:
                    fg = v
                elif 40 <= v <= 47 or 100 <= v <= 107:
                    bg = v
                elif v == 39:
                    fg = None
                elif v == 49:
                    bg = None
                k += 1
            i = m.end()
            continue
        if text[i] == "\033":  # another sequence: not a character
            i += 2
            continue
        rows[-1].append((text[i], fg, bg))
        i += 1
    return rows


LABEL = re.compile(r" *([0-9a-f]{4,8}) (\u2580+)")


def dump_rows(screen):
    """[(label, [(fg, bg), ...])] for each screen row that shows a line of
    a dump: a label, a blank and half blocks."""
    found = []
    for row in screen:
        text = "".join(c for c, _, _ in row)
        m = LABEL.search(text)
        if m:
            cells = row[m.start(2):m.end(2)]
            found.append((int(m.group(1), 16), [(fg, bg) for _, fg, bg in cells]))
    return found


def judge(case, screen, data, width, lines, exact):
    """Every row whole under its own label, in steps of 2 x width from 0,
    `lines` of them; with `exact`, every cell's colours those of its
    bytes."""
    rows = dump_rows(screen)
    if not rows:
        text = "\n".join("".join(c for c, _, _ in r) for r in screen)
        failures.append(f"{case}: no row of a dump on the screen:\n{text[:1500]}")
        return
    for n, (label, cells) in enumerate(rows):
        if label != n * 2 * width:
            failures.append(f"{case}: row {n + 1} is labelled {label:#x}, not {n * 2 * width:#x}")
            return
        if len(cells) != width:
            failures.append(f"{case}: row {n + 1} shows {len(cells)} cells, not {width}")
            return
        for i, (fg, bg) in enumerate(cells):
            if not exact:
                break
            up = dump_reader.rgb(PALETTE[data[label + i]])
            low = dump_reader.rgb(PALETTE[data[label + width + i]])
            if (fg, bg) != (up, low):
                failures.append(f"{case}: row {n + 1}, cell {i}: {fg}/{bg}, not {up}/{low}")
                return
    if len(rows) != lines:
        failures.append(f"{case}: {len(rows)} rows shown, not the pane's {lines}")


def shlex_quote(s):
    return "'" + s.replace("'", "'\\''") + "'"


def full_rows(want_rows):
    """True once the screen shows at least want_rows rows of a dump."""
    return lambda text: len(dump_rows(screen_of(text))) >= want_rows


def recipe(text, pattern):
    """The line of the README that holds the pattern, as it stands there."""
    for line in text.splitlines():
        if re.search(pattern, line):
            return line.strip().lstrip("$ ").strip()
    failures.append(f"the README has no recipe matching {pattern!r}")
    return None


def descendants(pid):
    children = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as f:
                    s = f.read()
                children.setdefault(int(s[s.rindex(")") + 2:].split()[1]), []).append(int(name))
            except OSError:
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0


@pytest.fixture(scope="module")
def docs():
    """(the README, the two manual pages) as text."""
    readme = open(os.path.join(source, "README.md"), encoding="utf-8").read()
    manual = "".join(open(os.path.join(source, "docs", page), encoding="utf-8").read()
                     for page in ("ruvo-preview.1", "ruvo.1"))
    return readme, manual.replace("\\(dq", '"').replace("\\(aq", "'").replace("\\-", "-")


HOST_RECIPES = {"fzf": r"^\s*\$ fzf --preview", "lf": r"^\s*set previewer ",
                "vifm": r"^\s*fileviewer "}


@pytest.mark.parametrize("host", HOST_RECIPES)
def test_the_manual_gives_the_readmes_recipe(docs, host):
    readme, manual = docs
    line = recipe(readme, HOST_RECIPES[host])
    if line is not None and line not in manual:
        failures.append(f"the manual does not give the recipe {line!r}")


class Hosts:
    """A folder with a 1 MiB file, the hosts' configuration with the
    README's recipes, and a user's environment for them."""

    def __init__(self, readme):
        self.files = os.path.join(work, "files")
        os.makedirs(self.files)
        self.data = os.urandom(1 << 20)
        with open(os.path.join(self.files, "big.bin"), "wb") as f:
            f.write(self.data)
        self.config = os.path.join(work, "config")
        home = os.path.join(work, "home")
        os.makedirs(home, exist_ok=True)
        self.env = {"PATH": f"{build}:/usr/bin:/bin", "HOME": home,
                    "XDG_CONFIG_HOME": self.config,
                    "XDG_DATA_HOME": os.path.join(home, ".local", "share"), "LC_ALL": "C.UTF-8",
                    "COLORTERM": "truecolor", "TMPDIR": os.path.join(work, "tmp")}
        self.recipes = {host: recipe(readme, pattern) for host, pattern in HOST_RECIPES.items()}
        if None in self.recipes.values():
            pytest.fail("\n".join(failures), pytrace=False)
        os.makedirs(os.path.join(self.config, "lf"))
        with open(os.path.join(self.config, "lf", "lfrc"), "w") as f:
            f.write(self.recipes["lf"] + "\n")
        os.makedirs(os.path.join(self.config, "vifm"))
        with open(os.path.join(self.config, "vifm", "vifmrc"), "w") as f:
            f.write(self.recipes["vifm"] + "\n")


def in_tmux(tmux_server, name, env, columns, lines, command):
    """A tmux server of the case's own, its socket in the scratch folder,
    running command in a pane of columns x lines, in a user's environment
    with env.  The pane's command runs in $SHELL; a system user's login
    shell runs nothing."""
    tmux = tmux_server(os.path.join(work, f"tmux-{name}"), dict(clean_env(), SHELL="/bin/sh",
                                                               **env), failures)
    tmux.start(command, columns, lines)
    return tmux


def drawn(tmux, what, test, limit=10):
    """The screen, with its colours, once test holds and the host has
    stopped drawing."""
    return tmux.wait_for(what, test, limit, escapes=True, still=True)


# What each host leaves for its preview, in a window of (columns, lines):
# fzf a half less its border and padding, lf three sixths, vifm a half
# less its borders.  lf runs as a client of a server of its own, which
# outlives it: -single keeps it to one process.  vifm 0.12 turns the
# colours into its own 256, so only the layout is judged there.
PANES = {  # host: (command, pane, keys, exact)
    "fzf": (None, lambda c, l: (c // 2 - 4, l - 2), (), True),
    "lf": ("lf -single", lambda c, l: (c // 2, l - 2), (), True),
    "vifm": ("vifm . .", lambda c, l: (c // 2 - 4, l - 5), ("j", ":view", "Enter"), False),
}


@pytest.mark.parametrize("columns, lines", ((120, 40), (200, 50)),
                         ids=lambda v: str(v))
@pytest.mark.parametrize("host", PANES)
def test_the_hosts_preview_shows_every_row_whole(docs, tmux_server, host, columns, lines):
    tools.need(host, host)
    setup = Hosts(docs[0])
    command, pane_of, keys, exact = PANES[host]
    command = command or setup.recipes["fzf"]
    pane = pane_of(columns, lines)
    case = f"{host} in {columns}x{lines}"
    tmux = in_tmux(tmux_server, f"{host}-{columns}x{lines}", setup.env, columns, lines,
                  f"cd {shlex_quote(setup.files)} && {command}")
    if keys:
        time.sleep(0.5)  # vifm must have drawn before it takes keys
        drawn(tmux, f"{case}: the file list", lambda t: "big.bin" in t)
        tmux.keys(*keys)
    text = drawn(tmux, case, full_rows(pane[1]))
    if text is not None:
        judge(case, screen_of(text), setup.data, widest(pane[0]), pane[1], exact)


def test_fzf_holds_little_with_a_1_gib_file_under_the_cursor(docs, tmux_server):
    """Only the preview's bytes are read."""
    tools.need("fzf", "fzf")
    setup = Hosts(docs[0])
    big = os.path.join(work, "huge")
    os.makedirs(big)
    with open(os.path.join(big, "huge.bin"), "wb") as f:
        f.truncate(1 << 30)
    tmux = in_tmux(tmux_server, "fzf-memory", setup.env, 120, 40,
                  f"cd {shlex_quote(big)} && {setup.recipes['fzf']}")
    if drawn(tmux, "fzf with a 1 GiB file", full_rows(38)) is not None:
        time.sleep(1)  # room for it to grow, were it to
        most = max(rss_mib(p) for p in descendants(tmux.pane_pid()))
        if most >= 200:
            failures.append(f"fzf with a 1 GiB file under the cursor: {most:.0f} MiB")


@pytest.mark.parametrize("host", ("nnn", "ranger"))
def test_the_hosts_key_pages_the_file_through_less(docs, tmux_server, host):
    """nnn's plugin key and ranger's key: ruvo's own lines, 64 cells under
    each label, a screen of them."""
    tools.need(host, host)
    readme = docs[0]
    setup = Hosts(readme)
    host_env = dict(setup.env)
    if host == "nnn":
        plug = re.search(r"export NNN_PLUG='(.*)'", readme)
        if not plug:
            pytest.fail("the README has no recipe for nnn", pytrace=False)
        host_env["NNN_PLUG"] = plug.group(1)
        command, keys = "nnn -P x", ()  # -P x runs the plugin as ;x does
    else:
        ranger_map = re.search(r"`(map X shell [^`]*)`", readme)
        if not ranger_map:
            pytest.fail("the README has no recipe for ranger", pytrace=False)
        os.makedirs(os.path.join(setup.config, "ranger"), exist_ok=True)
        with open(os.path.join(setup.config, "ranger", "rc.conf"), "w") as f:
            f.write(ranger_map.group(1).replace("\\|", "|") + "\n")
        command, keys = "ranger", ("X",)
    nnn_pipes = []
    tmux = None
    try:
        tmux = in_tmux(tmux_server, host, host_env, 120, 40,
                       f"cd {shlex_quote(setup.files)} && {command}")
        if keys:
            drawn(tmux, f"{host}: the file list", lambda t: "big.bin" in t)
            time.sleep(0.5)  # a host that has drawn is not yet ready for keys
            tmux.keys(*keys)
        text = drawn(tmux, f"{host} paging the file", full_rows(39))
        if text is not None:
            judge(f"{host} paging the file", screen_of(text), setup.data, 64, 39, True)
    finally:
        # nnn makes its FIFO in /tmp whatever TMPDIR says, named after its
        # pid, and leaves it when it is killed.
        if host == "nnn" and tmux is not None:
            try:
                nnn_pipes = [f"/tmp/nnn-pipe.{p}" for p in descendants(tmux.pane_pid())]
            except (ValueError, subprocess.SubprocessError):  # no server: it did not start
                pass
        if tmux is not None:
            tmux.stop()
        for pipe in nnn_pipes:
            if os.path.exists(pipe) and os.stat(pipe).st_uid == os.geteuid():
                os.unlink(pipe)


def test_in_a_terminal_the_preview_takes_its_size_less_a_line(docs, tmux_server):
    """ruvo-preview run in a shell, with no size given: the terminal's,
    less a line for the prompt, and every row stays on the screen."""
    setup = Hosts(docs[0])
    tmux = in_tmux(tmux_server, "terminal-size", setup.env, 100, 30,
                  f"cd {shlex_quote(setup.files)} && ruvo-preview big.bin; sleep 30")
    text = drawn(tmux, "ruvo-preview in a 100 x 30 terminal", full_rows(29))
    if text is not None:
        judge("ruvo-preview in a 100 x 30 terminal", screen_of(text), setup.data, 64, 29, True)


def test_less_cuts_rows_at_the_screens_edge(docs, tmux_server):
    """less -RS: rows wider than the screen are cut at its edge, one a
    line (less keeps the screen's last column free: 120 - 9 - 1 cells)."""
    tools.need("less", "less")
    setup = Hosts(docs[0])
    less = recipe(docs[0], r"^\s*\$ ruvo -w 128 file \| less -RS$")
    if less is None:
        return
    tmux = in_tmux(tmux_server, "less", setup.env, 120, 40,
                  f"cd {shlex_quote(setup.files)} && " + less.replace("file", "big.bin"))
    text = drawn(tmux, "less -RS", full_rows(39))
    if text is not None:
        rows = dump_rows(screen_of(text))
        wrong = [(r[0], len(r[1])) for n, r in enumerate(rows)
                 if r[0] != n * 256 or len(r[1]) != 110]
        if wrong or len(rows) != 39:
            failures.append(f"less -RS: {len(rows)} rows, not 39; rows not labelled in "
                            f"steps of 256 or not of 110 cells: {wrong[:3]}")


def test_git_diff_shows_the_dumps_lines(docs):
    """The README's textconv driver: git diff shows the dumps' lines."""
    readme, manual = docs
    tools.need("git", "git")
    lines = [l.strip()[2:] for l in readme.splitlines()
             if re.match(r"^\s*\$ (echo .*gitattributes|git config diff\.)", l)]
    if len(lines) != 2:
        failures.append(f"the README's git recipe: {len(lines)} lines, not 2")
        return
    for l in lines:
        if l not in manual:
            failures.append(f"the manual does not give the recipe {l!r}")
    repo = os.path.join(work, "repo")
    os.makedirs(repo)
    old = bytearray(os.urandom(4096))
    new = bytearray(old)
    new[2000:2010] = b"\0" * 10
    env = clean_env(GIT_CONFIG_NOSYSTEM="1", GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@t",
                    GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@t", GIT_PAGER="cat")
    script = "set -e\ngit init -q .\n" + "\n".join(lines) + "\n"
    with open(os.path.join(repo, "data.bin"), "wb") as f:
        f.write(old)
    script += "git add -A\ngit commit -qm old\n"
    try:
        r = procs.run(["sh", "-c", script], cwd=repo, env=env, timeout=20, capture_output=True)
        if r.returncode != 0:
            failures.append(f"the git recipe: {r.stderr.decode()[:400]}")
            return
        with open(os.path.join(repo, "data.bin"), "wb") as f:
            f.write(new)
        r = procs.run(["git", "diff"], cwd=repo, env=env, timeout=20, capture_output=True)
    except subprocess.TimeoutExpired:
        failures.append("the git recipe: still running after 20 s")
        return
    out = r.stdout.decode("utf-8", "replace").splitlines()
    want_old = run([ruvo, os.path.join(repo, "data.bin")])  # the new file's dump
    removed = [l[1:] for l in out if l.startswith("-") and not l.startswith("---")]
    added = [l[1:] for l in out if l.startswith("+") and not l.startswith("+++")]
    new_lines = want_old[1].decode().splitlines() if want_old else []
    # 2000 to 2009 lie in the line labelled 0780 (1920 to 2047).
    if not added or not removed or any(l not in new_lines for l in added) or \
            not any(l.startswith("    0780 ") for l in added):
        failures.append(f"git diff with the textconv driver: {len(removed)} lines out, "
                        f"{len(added)} in:\n" + "\n".join(out[:12])[:1200])


def test_paste_shows_two_dumps_side_by_side(docs):
    """The README's paste line: each line the two dumps' lines, a blank
    between them."""
    readme, manual = docs
    first = recipe(readme, r"^\s*\$ ruvo .*> old\.txt$")
    line = recipe(readme, r"^\s*\$ .*\bpaste\b")
    if first is None or line is None:
        return
    for l in (first, line):
        if l not in manual:
            failures.append(f"the manual does not give the recipe {l!r}")
    line = first + "\n" + line
    d = os.path.join(work, "paste")
    os.makedirs(d)
    for name, size in (("old.bin", 3000), ("new.bin", 2000)):
        with open(os.path.join(d, name), "wb") as f:
            f.write(os.urandom(size))
    r = procs.run(["sh", "-c", line], cwd=d, env=clean_env(), timeout=10, capture_output=True)
    dumps = [run([ruvo, "-w", "32", os.path.join(d, n)]) for n in ("old.bin", "new.bin")]
    if r.returncode != 0 or None in dumps:
        failures.append(f"{line}: status {r.returncode}, {r.stderr[:200]!r}")
        return
    a, b = (x[1].decode().split("\n")[:-1] for x in dumps)
    b += [""] * (len(a) - len(b))
    want = "".join(f"{x} {y}\n" for x, y in zip(a, b))
    if r.stdout.decode() != want:
        failures.append(f"{line}: the lines are not the two dumps' lines side by side")
