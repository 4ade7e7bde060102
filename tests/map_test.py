#!/usr/bin/env python3
"""ruvo-map, end to end against exact bytes:

  - a table of pane sizes (10 to 600 columns, 2 to 60 lines) on files
    from empty to beyond the read budget, each output compared byte for
    byte with `reference_map`, which computes the same blocks, samples
    and colours the slow, obvious way;
  - where a pixel is one byte, the picture lines are `ruvo -w W`'s;
  - a file of known regions, each region's pixels the expected colour;
  - a sparse file of 1 TiB with 1 MiB of data: the holes are not read
    (the bytes read, from /proc of the shell that reaped the map);
  - what cannot be mapped (a folder, a FIFO, a socket, a device, a
    missing file), each within its own deadline;
  - the messages for a bad option, range, size or palette.

    python3 -m pytest tests/map_test.py [-k regions]
"""
import functools
import math
from collections import Counter
import os
import random
import re
import socket
import subprocess
import time

import pytest

import dump_reader
import procs
import tools
from conftest import BUILD as build, SOURCE as source

ruvo_map = os.path.join(build, "ruvo-map")
ruvo = os.path.join(build, "ruvo")
failures = []  # the current case's, reported after it
work = None  # the current case's scratch folder
PALETTE = dump_reader.default_palette(source)
BUDGET = 16 << 20
ANCHORS = [0x470155, 0x472d7b, 0x3d528c, 0x2b738e, 0x1f918b, 0x2bae80, 0x5bc960, 0xaedc2e,
           0xfce721]


def ramp():
    """The entropy ramp: the anchors every 32 levels, the last at 255,
    and straight lines between them, each channel rounded."""
    table = []
    for i in range(256):
        k = min(i // 32, 7)
        at, span = i - 32 * k, 31 if k == 7 else 32
        at = min(at, span)
        c = 0
        for shift in (0, 8, 16):
            x, y = (ANCHORS[k] >> shift) & 0xff, (ANCHORS[k + 1] >> shift) & 0xff
            c |= ((x * (span - at) + y * at + span // 2) // span) << shift
        table.append(c)
    return table


RAMP = ramp()


def run(argv, limit=10, **env):
    """(status, stdout, stderr) of argv, or None past its deadline."""
    e = {"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8"}
    e.update(env)
    try:
        r = procs.run(argv, capture_output=True, timeout=limit, env=e,
                      stdin=subprocess.DEVNULL, cwd=work)
    except subprocess.TimeoutExpired:
        failures.append(f"{' '.join(argv)}: still running after {limit} s")
        return None
    return r.returncode, r.stdout, r.stderr


# --- the reference ---------------------------------------------------------

def layout(size, columns, rows):
    """(W, B, pixels, lines), or W 0 where no picture fits."""
    if columns < 10 or rows < 2:
        return 0, 1, 0, 0
    w = 512
    while w + 9 > columns:
        w //= 2
    b = 1
    while -(-size // b) > (rows - 1) * 2 * w:
        b *= 2
    pixels = -(-size // b)
    return w, b, pixels, -(-pixels // (2 * w))


def block_bytes(data, start, length, budget):
    """The bytes of a block that the map reads: all, or its samples."""
    if length <= budget:
        return data[start:start + length]
    piece = min(budget, 4096)
    count = budget // piece
    step = length // count
    return b"".join(data[start + k * step:start + k * step + piece] for k in range(count))


def mode(chunk):
    """The most frequent byte value, the lowest on a tie; 0 for none."""
    counts = Counter(chunk)
    return max(range(256), key=lambda v: (counts[v], -v))


def entropy(chunk):
    total = len(chunk)
    if total == 0:
        return 0
    bits = sum(n / total * math.log2(total / n) for n in Counter(chunk).values())
    return max(0, min(255, round(bits / 8 * 255)))


def cell(table, upper, lower):
    u = table[upper]
    if lower is None:
        return "\033[0m\033[38;2;%d;%d;%dm\u2580" % (u >> 16, (u >> 8) & 0xff, u & 0xff)
    lo = table[lower]
    return "\033[38;2;%d;%d;%dm\033[48;2;%d;%d;%dm\u2580" % (
        u >> 16, (u >> 8) & 0xff, u & 0xff, lo >> 16, (lo >> 8) & 0xff, lo & 0xff)


def reference_map(name, data, columns, rows, start=0, end=None, use_entropy=False, all_bytes=False):
    end = len(data) if end is None else min(end, len(data))
    start = min(start, len(data))
    size = end - start
    w, b, pixels, lines = layout(size, columns, rows)
    sampled = not all_bytes and size > BUDGET and lines != 0
    budget = max(BUDGET // pixels, 1) if sampled else size + 1
    title = f"{name}: {size} bytes"
    if start:
        title += f" from 0x{start:x}"
    if lines:
        title += f", {b} a pixel, {2 * w * b} a line"
    if sampled:
        title += ", sampled"
    if use_entropy:
        title += ", entropy 0 to 8 bits, dark to bright"
    out = [title[:columns] + "\n"]
    table = RAMP if use_entropy else PALETTE
    judge = entropy if use_entropy else mode
    for line in range(lines):
        first = line * 2 * w
        n = min(2 * w, pixels - first)
        pix = []
        for i in range(n):
            at = (first + i) * b
            pix.append(judge(block_bytes(data, start + at, min(b, size - at), budget)))
        label = start + first * b
        text = "%5x%03x " % (label >> 12, label & 0xfff)
        upper = min(w, n)
        for i in range(upper):
            text += cell(table, pix[i], pix[w + i] if w + i < n else None)
        out.append(text + "\033[m\n")
    return "".join(out).encode()


# --- the cases -------------------------------------------------------------

def make(name, data):
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


@functools.lru_cache(maxsize=None)
def mixed(size, seed):
    """Regions of zeros, text, 0xFF, a ramp and noise, in turn."""
    rng = random.Random(seed)
    parts, n = [], 0
    text = b"the quick brown fox jumps over the lazy dog\n"
    while n < size:
        kind = rng.randrange(5)
        length = rng.randrange(1, 70000)
        if kind == 0:
            chunk = bytes(length)
        elif kind == 1:
            chunk = (text * (length // len(text) + 1))[:length]
        elif kind == 2:
            chunk = b"\xff" * length
        elif kind == 3:
            chunk = bytes(i & 0xff for i in range(length))
        else:
            chunk = rng.randbytes(length)
        parts.append(chunk)
        n += length
    return b"".join(parts)[:size]


def expect_map(case, path, name, data, columns, rows, *flags, **ref):
    got = run([ruvo_map, *flags, path, str(columns), str(rows)])
    if got is None:
        return
    want = reference_map(name, data, columns, rows, **ref)
    if got[0] != 0 or got[1] != want or got[2]:
        lines_got, lines_want = got[1].split(b"\n"), want.split(b"\n")
        first = next((i for i, (a, b) in enumerate(zip(lines_got, lines_want)) if a != b),
                     min(len(lines_got), len(lines_want)))
        failures.append(f"{case}, {columns}x{rows}: status {got[0]}, stderr {got[2][:200]!r}; "
                        f"line {first} differs: got {lines_got[first:first + 1]!r:.300}, "
                        f"want {lines_want[first:first + 1]!r:.300}")


FILES = {"empty": (0, 0), "one byte": (1, 0), "1000 bytes": (1000, 1),
         "300 KiB": (300 << 10, 2)}


def small_file(label):
    size, seed = FILES[label]
    data = b"A" if label == "one byte" else mixed(size, seed)
    return make(label.replace(" ", "-"), data), data


@pytest.mark.parametrize("columns, rows", ((10, 2), (10, 60), (11, 3), (19, 7), (73, 24),
                                           (80, 24), (137, 5), (521, 60), (600, 2), (600, 41)),
                         ids=lambda v: str(v))
@pytest.mark.parametrize("label", FILES)
def test_the_map_of_a_file_in_a_pane(label, columns, rows):
    path, data = small_file(label)
    expect_map(label, path, path, data, columns, rows)


@pytest.mark.parametrize("columns, rows", ((80, 24), (600, 60)), ids=lambda v: str(v))
@pytest.mark.parametrize("label", FILES)
def test_the_entropy_map(label, columns, rows):
    path, data = small_file(label)
    expect_map(label + ", -e", path, path, data, columns, rows, "-e", use_entropy=True)


@pytest.mark.parametrize("label", FILES)
def test_the_map_of_a_range(label):
    path, data = small_file(label)
    expect_map(label + ", -r 100-250000", path, path, data, 120, 40, "-r", "100-250000",
               start=100, end=250000)


# Beyond the read budget: sampled by default, every byte with -a.
BEYOND = (("80x24", 80, 24, [], {}), ("600x60", 600, 60, [], {}),
          ("-a", 120, 40, ["-a"], {"all_bytes": True}),
          ("-e", 100, 30, ["-e"], {"use_entropy": True}))


@pytest.mark.deadline(60)
@pytest.mark.parametrize("case, columns, rows, flags, ref", BEYOND, ids=[c[0] for c in BEYOND])
def test_a_file_beyond_the_read_budget(case, columns, rows, flags, ref):
    big = mixed((16 << 20) + 12345, 3)
    path = make("big", big)
    expect_map(f"17 MiB {case}", path, path, big, columns, rows, *flags, **ref)


@pytest.mark.parametrize("columns, rows, rng", ((80, 60, None), (200, 30, "100-4000"),
                                                (12, 60, "7+90")))
def test_where_a_pixel_is_a_byte_the_lines_are_ruvos(columns, rows, rng):
    """Where a pixel is one byte, the picture lines are ruvo -w W's."""
    data = mixed(5000, 4)
    path = make("small", data)
    start, end = (int(x) for x in re.split("[-+]", rng)) if rng else (0, len(data))
    if rng and "+" in rng:
        end += start
    w, b = layout(end - start, columns, rows)[:2]
    if b != 1:
        failures.append(f"same as ruvo, {columns}x{rows}: a pixel is {b} bytes, not one")
    flags = ["-r", rng] if rng else []
    got = run([ruvo_map, *flags, path, str(columns), str(rows)])
    want = run([ruvo, "-w", str(w), *flags, path])
    if got is None or want is None:
        return
    picture = got[1].partition(b"\n")[2]
    if picture != want[1]:
        failures.append(f"same as ruvo, {columns}x{rows} {rng}: the picture lines differ "
                        f"from ruvo -w {w}")


CELL = re.compile(r"\033\[(?:0m\033\[)?38;2;(\d+);(\d+);(\d+)m(?:\033\[48;2;(\d+);(\d+);(\d+)m)?\u2580")


def pixels_of(text, w):
    """{first byte of the pixel's block (in pixels): colour}, from the
    picture lines."""
    pixels = {}
    for n, line in enumerate(text.split("\n")[1:]):
        if not line:
            continue
        for i, m in enumerate(CELL.finditer(line)):
            g = [int(x) if x else None for x in m.groups()]
            pixels[n * 2 * w + i] = (g[0] << 16) | (g[1] << 8) | g[2]
            if g[3] is not None:
                pixels[n * 2 * w + w + i] = (g[3] << 16) | (g[4] << 8) | g[5]
    return pixels


def test_known_regions_show_their_colours():
    """Four regions of 64 KiB: zeros, text, 0xFF and noise.  Zeros are
    0x00's colour, text its blank's, 0xFF white; with -e zeros and 0xFF
    are both the darkest level and noise the brightest."""
    text = (b"the quick brown fox jumps over the lazy dog " * 2000)[:65536]
    data = bytes(65536) + text + b"\xff" * 65536 + random.Random(5).randbytes(65536)
    path = make("regions", data)
    w, b = layout(len(data), 80, 17)[:2]
    each = 65536 // b  # pixels a region
    got = run([ruvo_map, path, "80", "17"])
    if got is None:
        return
    pixels = pixels_of(got[1].decode(), w)
    want = {0: PALETTE[0], 1: PALETTE[ord(" ")], 2: PALETTE[0xff]}
    for region, colour in want.items():
        wrong = [p for p in range(each * region, each * (region + 1)) if pixels.get(p) != colour]
        if wrong:
            failures.append(f"known regions: region {region} has pixels {wrong[:5]} not "
                            f"{colour:06x}: {[hex(pixels.get(p, 0)) for p in wrong[:3]]}")
    noise = {pixels.get(p) for p in range(3 * each, 4 * each)}
    if len(noise) < 16:
        failures.append(f"known regions: noise shows only {len(noise)} colours")
    got = run([ruvo_map, "-e", path, "80", "17"])
    if got is None:
        return
    pixels = pixels_of(got[1].decode(), w)
    for region, level in ((0, 0), (2, 0)):
        if any(pixels.get(p) != RAMP[level] for p in range(each * region, each * (region + 1))):
            failures.append(f"known regions, -e: region {region} is not level {level}")
    # 128 random bytes a block carry about 6.5 bits a byte: level 200 or so.
    if any(pixels.get(p) not in RAMP[190:] for p in range(3 * each, 4 * each)):
        failures.append("known regions, -e: noise is not the brightest")


def test_the_holes_of_a_sparse_file_are_not_read():
    """1 TiB with 1 MiB of data in the middle: holes are zeros, never
    read, and the map is quick."""
    path = os.path.join(work, "sparse")
    try:
        with open(path, "wb") as f:
            f.truncate(1 << 40)
            f.seek(1 << 39)
            f.write(random.Random(6).randbytes(1 << 20))
    except OSError as e:
        failures.append(f"sparse: cannot make a sparse file of 1 TiB here: {e}")
        return
    for flags in ([], ["-a"]):  # both, or a file of 1 TiB twice
        got = run(["sh", "-c", 'm=$1; shift; "$m" "$@" >/dev/null && grep "^rchar:" /proc/$$/io',
                   "sh", ruvo_map,
                   *flags, path, "120", "40"], limit=10)
        if got is None:
            continue
        m = re.match(rb"rchar: (\d+)", got[1])
        if got[0] != 0 or not m:
            failures.append(f"sparse {flags}: status {got[0]}, {got[1][:100]!r} {got[2][:200]!r}")
        elif int(m.group(1)) > (1 << 20) + (256 << 10):
            failures.append(f"sparse {flags}: read {int(m.group(1))} bytes, not the 1 MiB of data")
    os.remove(path)


NOT_MAPPED = (("a folder", "a directory"), ("a FIFO", "a FIFO"), ("a socket", "a socket"),
              ("a device", "a device"), ("a missing file", "no such file"))


@pytest.mark.parametrize("columns", (12, 80))
@pytest.mark.parametrize("case, words", NOT_MAPPED, ids=[c[0] for c in NOT_MAPPED])
def test_what_cannot_be_mapped_gets_a_line_that_fits(case, words, columns):
    path = os.path.join(work, "it")
    sock = socket.socket(socket.AF_UNIX)
    try:
        if case == "a folder":
            os.makedirs(path)
        elif case == "a FIFO":
            os.mkfifo(path)
        elif case == "a socket":
            sock.bind(path)
        elif case == "a device":
            path = "/dev/null"
        got = run([ruvo_map, path, str(columns), "10"], limit=3)
        if got is None:
            return
        line = got[1].decode()
        if got[0] != 1 or not line.endswith("\n") or line.count("\n") != 1 or \
                len(line) - 1 > columns or not words.startswith(line[:-1][:columns]) and \
                not line.startswith(words):
            failures.append(f"{case} in {columns} columns: status {got[0]}, {line!r}")
    finally:
        sock.close()


def test_an_empty_file_is_its_title():
    got = run([ruvo_map, make("empty-title", b""), "80", "10"])
    if got is not None and (got[0], got[1]) != (0, f"{work}/empty-title: 0 bytes\n".encode()):
        failures.append(f"an empty file: {got}")


MESSAGES = (  # the case, the arguments (FILE: a file of 2 bytes), the message, the environment
    ("an unknown option", ["-x", "FILE"], "ruvo-map: invalid option -- 'x'\n"
     "usage: ruvo-map [-a] [-e] [-r range] file [columns [lines]]\n", {}),
    ("no file", [], "usage: ruvo-map [-a] [-e] [-r range] file [columns [lines]]\n", {}),
    ("a range without a delimiter", ["-r", "12", "FILE"], "ruvo-map: no delimiter in range 12\n",
     {}),
    ("a range that ends before it starts", ["-r", "20-10", "FILE"],
     "ruvo-map: end was less than start in range 20-10\n", {}),
    ("no columns", ["FILE", "0"], "ruvo-map: invalid pane size 0\n", {}),
    ("lines that are no number", ["FILE", "80", "x1"], "ruvo-map: invalid pane size x1\n", {}),
    ("a bad palette", ["FILE"],
     "ruvo-map: error in RUVO_COLORS: 'zz' is not a valid hex colour\n", {"RUVO_COLORS": "zz"}),
)


@pytest.mark.parametrize("case, args, message, env", MESSAGES, ids=[c[0] for c in MESSAGES])
def test_messages(case, args, message, env):
    path = make("tiny", b"ab")
    args = [path if a == "FILE" else a for a in args]
    got = run([ruvo_map, *args], **env)
    if got is not None and (got[0], got[1], got[2].decode()) != (1, b"", message):
        failures.append(f"ruvo-map {' '.join(args)}: {got}, not status 1 and {message!r}")


def test_a_name_with_control_characters_is_shown_with_question_marks():
    odd = make("a\033[31mred", b"x")
    got = run([ruvo_map, odd, "80", "3"])
    if got is not None and not got[1].startswith(f"{work}/a?[31mred: 1 bytes".encode()):
        failures.append(f"a name with an escape: {got[1][:80]!r}")


# --- the recipes, in the real hosts -----------------------------------------

def readme_lines(pattern):
    """The README's example lines (after "$ ") that match the pattern."""
    text = open(os.path.join(source, "README.md"), encoding="utf-8").read()
    return [l.strip()[2:] for l in text.splitlines()
            if l.startswith("    $ ") and re.search(pattern, l)]


def host_env():
    home = os.path.join(work, "home")
    os.makedirs(os.path.join(home, ".config", "lf"), exist_ok=True)
    return {"PATH": f"{build}:/usr/bin:/bin", "HOME": home, "LC_ALL": "C.UTF-8",
            "TERM": "xterm-256color", "COLORTERM": "truecolor", "SHELL": "/bin/sh",
            "XDG_CONFIG_HOME": os.path.join(home, ".config")}


def test_the_readmes_fzf_recipe_previews_the_line_under_the_cursor(tmux_server):
    """The README's fzf recipe as it stands, on a file in place of
    disk.img: moving up the map's lines, the preview maps the line under
    the cursor, its first label that line's."""
    tools.need("fzf", "fzf")
    tools.need("tmux", "tmux")
    lines = readme_lines(r"\bfzf\b.*ruvo-map|span=\$\(ruvo-map")
    if len(lines) != 2:
        failures.append(f"the README's fzf recipe for ruvo-map: {lines}")
        return
    data = mixed(300000, 7)
    make("disk.img", data)
    tmux = tmux_server(os.path.join(work, "tmux-fzf"), host_env(), failures)
    tmux.start("cd " + work + " && " + " && ".join(lines), 100, 45)
    label = re.compile(r"^>\s+([0-9a-f]{4,}) ", re.M)
    if tmux.wait_for("fzf: the map's lines", lambda t: label.search(t)) is None:
        return
    for moves in (3, 5):
        tmux.keys(*["Up"] * moves)
        time.sleep(0.3)
        text = tmux.wait_for("fzf: the line under the cursor, previewed",
                             lambda t: label.search(t) and f"from 0x{label.search(t).group(1).lstrip('0')}" in t)
        if text is None:
            return
        at = label.search(text).group(1)
        preview = re.findall(r"^\W*│\s+([0-9a-f]{4,}) ", text, re.M)
        if not preview or int(preview[0], 16) != int(at, 16):
            failures.append(f"fzf: the cursor is on {at}, the preview's first label is "
                            f"{preview[:1]}")


def test_lf_with_the_readmes_previewer_line_shows_the_map(tmux_server):
    """lf with the README's previewer line: the map of the file under the
    cursor, the start of its title and its first label, in the preview
    pane."""
    tools.need("lf", "lf")
    tools.need("tmux", "tmux")
    line = re.search(r"`(set previewer ruvo-map)`",
                     open(os.path.join(source, "README.md"), encoding="utf-8").read())
    if line is None:
        failures.append("the README gives no lf previewer line for ruvo-map")
        return
    env = host_env()
    with open(os.path.join(env["XDG_CONFIG_HOME"], "lf", "lfrc"), "w") as f:
        f.write(line.group(1) + "\n")
    folder = os.path.join(work, "lf-files")
    os.makedirs(folder)
    with open(os.path.join(folder, "a.bin"), "wb") as f:
        f.write(mixed(200000, 8))
    tmux = tmux_server(os.path.join(work, "tmux-lf"), env, failures)
    tmux.start(f"cd {folder} && lf -single", 120, 40)
    tmux.wait_for("lf: the map in the preview",
                  # The title is the file's whole path, cut to the pane.
                  lambda t: f"{folder}/a.bin"[:30] in t and re.search(r"\s0000 ▀", t))


def test_by_hand_ruvo_shows_the_bytes_of_a_map_line():
    """The map, then ruvo -r on one line's range: its lines start at the
    map line's label and cover the bytes the title says a line covers."""
    data = mixed(3 << 20, 9)
    path = make("by-hand", data)
    got = run([ruvo_map, path, "120", "40"])
    if got is None:
        return
    text = got[1].decode()
    span = int(re.search(r" (\d+) a line", text).group(1))
    labels = re.findall(r"^\s*([0-9a-f]{4,}) ", text, re.M)
    at = labels[5]
    dump = run([ruvo, "-r", f"0x{at}+{span}", path])
    if dump is None:
        return
    got_labels = re.findall(r"^\s*([0-9a-f]{4,}) ", dump[1].decode(), re.M)
    if not got_labels or int(got_labels[0], 16) != int(at, 16) or len(got_labels) != span // 128:
        failures.append(f"by hand: ruvo -r 0x{at}+{span} shows {len(got_labels)} lines from "
                        f"{got_labels[:1]}, not {span // 128} from {at}")
