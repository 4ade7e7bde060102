#!/usr/bin/env python3
"""The shell integration in the real shells, from an install of the build
into a scratch root: completions of ruvo in bash, zsh and fish, and the
palette switcher ruvo_palette in dash, bash, zsh and fish.

  - bash: the completion function called with COMP_WORDS set, and once
    through bash-completion's own loader;
  - fish: `complete -C`, with the installed files found through
    XDG_DATA_DIRS as a clean fish finds them;
  - zsh: typed into an interactive zsh in tmux, Tab pressed, the listing
    read off the screen.

Every case has its own deadline.  A shell (or tmux, or bash-completion)
that is missing fails the case, naming the Debian package to install.

    python3 -m pytest tests/shell_test.py [-k zsh]
"""
import os
import re
import shutil
import subprocess
import time

import pytest

import dump_reader
import procs
import tools
from conftest import BUILD as build, SOURCE as source

WIDTHS = ["1", "2", "4", "8", "16", "32", "64", "128", "256", "512"]
failures = []  # the current case's, reported after it
work = None  # the current case's scratch folder
# The install, shared by the module's cases (installed()).
root = tree = home = palettes_dir = switcher = None


@pytest.fixture(scope="module", autouse=True)
def installed():
    """The build installed into a scratch root, as /usr, once for all the
    module's cases."""
    global root, tree, home, palettes_dir, switcher
    base = tools.scratch("ruvo-shells-")
    try:
        root = os.path.join(base, "root")
        tree = os.path.join(root, "usr")
        home = os.path.join(base, "home")
        os.makedirs(home)
        palettes_dir = os.path.join(tree, "share", "ruvo", "palettes")
        switcher = os.path.join(tree, "share", "ruvo", "ruvo_palette.sh")
        r = procs.run(["cmake", "--install", build, "--prefix", "/usr"], capture_output=True,
                      text=True, env=dict(os.environ, DESTDIR=root), timeout=60)
        if r.returncode != 0:
            pytest.fail(f"cmake --install failed: {r.stderr}", pytrace=False)
        yield base
    finally:
        tools.remove(base)


@pytest.fixture(autouse=True)
def license_here(work):
    shutil.copy(os.path.join(source, "LICENSE"), os.path.join(work, "LICENSE"))


def env(**more):
    e = {"PATH": f"{tree}/bin:/usr/bin:/bin", "HOME": home, "LC_ALL": "C.UTF-8",
         "XDG_DATA_DIRS": f"{tree}/share", "TERM": "xterm-256color"}
    e.update(more)
    return e


def run(case, argv, limit=10, **more):
    """Standard output of argv, or None (and a failure) past its deadline."""
    try:
        r = procs.run(argv, capture_output=True, text=True, env=env(**more),
                           stdin=subprocess.DEVNULL, timeout=limit, cwd=work)
    except subprocess.TimeoutExpired:
        failures.append(f"{case}: no answer within {limit} s")
        return None
    if r.stderr.strip() and "ruvo_palette: no palette named" not in r.stderr:
        failures.append(f"{case}: it wrote to standard error: {r.stderr.strip()[:300]}")
    return r.stdout


def expect(case, got, want):
    if got != want:
        failures.append(f"{case}:\n  got  {got}\n  want {want}")


def installed_palette(name):
    """An installed palette's colours, without the last newline."""
    return open(os.path.join(palettes_dir, name)).read().rstrip("\n")


def users_palettes(user, palettes):
    """A user's palette folder under the folder `user`, with {name: text};
    `user`, as the XDG_CONFIG_HOME that finds it."""
    folder = os.path.join(user, "ruvo", "palettes")
    os.makedirs(folder, exist_ok=True)
    for name, text in palettes.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    return user


def palette_names():
    return sorted(os.listdir(palettes_dir)) + ["default"]


# --- bash ------------------------------------------------------------------

def bash_complete(case, words, script_prelude=""):
    """What _ruvo (or _ruvo_palette_complete) offers for the last word."""
    completion = os.path.join(tree, "share", "bash-completion", "completions", "ruvo")
    quoted = " ".join("'" + w.replace("'", "'\\''") + "'" for w in words)
    func = "_ruvo_palette_complete" if words[0] == "ruvo_palette" else "_ruvo"
    script = (f". '{completion}'; . '{switcher}'; {script_prelude}\n"
              f"COMP_WORDS=({quoted}); COMP_CWORD={len(words) - 1}; {func}\n"
              "printf '%s\\n' \"${COMPREPLY[@]}\"")
    out = run(case, ["bash", "--norc", "--noprofile", "-c", script])
    return None if out is None else [l for l in out.split("\n") if l]


BASH_CASES = (  # the case, the words, what is offered (None: palette_names())
    ("-w offers the tiling widths", ["ruvo", "-w", ""], WIDTHS),
    ("-w16 -w offers them again", ["ruvo", "-w16", "-w", ""], WIDTHS),
    ("-r offers nothing", ["ruvo", "-r", ""], []),
    ("options, not -p or -g", ["ruvo", "-"], ["-r", "-w", "--"]),
    ("files", ["ruvo", "LIC"], ["LICENSE"]),
    ("palette names", ["ruvo_palette", ""], None),
)


@pytest.mark.parametrize("case, words, want", BASH_CASES, ids=[c[0] for c in BASH_CASES])
def test_bash_completes(case, words, want):
    tools.need("bash", "bash")
    expect(f"bash: {case}", bash_complete(f"bash {case}", words),
           palette_names() if want is None else want)


@pytest.mark.parametrize("words", (["ruvo", "LICENSE", "-"], ["ruvo", "--", "-"],
                                   ["ruvo", "-w", "8", "x", "-w"]), ids=" ".join)
def test_bash_offers_no_option_after_the_operands_began(words):
    tools.need("bash", "bash")
    got = bash_complete("bash " + " ".join(words), words)
    if got is not None and any(w in got for w in ("-r", "-w", "--")):
        failures.append(f"bash: options offered after the operands began: {words} -> {got}")


def test_bash_completion_loads_it_by_the_commands_name():
    """As bash-completion loads it, by the command's name, from
    XDG_DATA_DIRS."""
    tools.need("bash", "bash")
    tools.need("/usr/share/bash-completion/bash_completion", "bash-completion")
    out = run("bash-completion loads it", ["bash", "--norc", "--noprofile", "-c",
              ". /usr/share/bash-completion/bash_completion; __load_completion ruvo; "
              "complete -p ruvo"])
    expect("bash-completion loads it", (out or "").strip(), "complete -F _ruvo ruvo")


# --- fish ------------------------------------------------------------------

def fish_complete(case, line, **more):
    more.setdefault("XDG_CONFIG_HOME", os.path.join(home, ".config"))
    out = run(case, ["fish", "-c", f"complete -C {shell_quote(line)}"], **more)
    return None if out is None else [l for l in out.split("\n") if l]


def shell_quote(s):
    return "'" + s.replace("\\", "\\\\").replace("'", "\\'") + "'"


def test_fish_offers_the_widths_with_descriptions():
    tools.need("fish", "fish")
    got = fish_complete("fish -w", "ruvo -w ")
    if got is not None:
        expect("fish: -w offers the tiling widths", [l.split("\t")[0] for l in got], WIDTHS)
        if got and "\t" not in got[0]:
            failures.append(f"fish: the widths have no descriptions: {got}")


def test_fish_offers_nothing_after_r():
    tools.need("fish", "fish")
    expect("fish: -r offers nothing", fish_complete("fish -r", "ruvo -r "), [])


def test_fish_offers_the_options_but_p_and_g():
    tools.need("fish", "fish")
    got = fish_complete("fish -", "ruvo -")
    if got is not None:
        expect("fish: options, not -p or -g", sorted(l.split("\t")[0] for l in got), ["-r", "-w"])


@pytest.mark.parametrize("line", ("ruvo LICENSE -", "ruvo -- -", "ruvo -w 8 x -"))
def test_fish_offers_no_option_after_the_operands_began(line):
    tools.need("fish", "fish")
    got = fish_complete("fish " + line, line)
    if got:
        failures.append(f"fish: options offered after the operands began: {line!r} -> {got}")


def test_fish_offers_the_palette_names():
    tools.need("fish", "fish")
    got = fish_complete("fish ruvo_palette", "ruvo_palette ")
    if got is not None:
        expect("fish: palette names", sorted(got), sorted(palette_names()))


# --- zsh, through tmux -----------------------------------------------------

class Zsh:
    """An interactive zsh in a tmux server of its own, with the installed
    completion and switcher, and the user's palettes hostile
    (HOSTILE_PALETTES): listed, never run."""

    def __init__(self, folder):
        self.folder = folder
        self.tmux = ["tmux", "-S", os.path.join(folder, "tmux"), "-f", "/dev/null"]
        zdotdir = os.path.join(folder, "zdotdir")
        os.makedirs(zdotdir)
        with open(os.path.join(zdotdir, ".zshrc"), "w") as f:
            f.write(f"fpath=('{tree}/share/zsh/vendor-completions' $fpath)\n"
                    "autoload -Uz compinit && compinit -u -d \"$ZDOTDIR/.zcompdump\"\n"
                    f". '{switcher}'\nPS1='> '\n")
        shutil.copy(os.path.join(source, "LICENSE"), os.path.join(folder, "LICENSE"))
        # A file name is completed as itself, quoted: x[ gives x\[12\], not x1.
        os.makedirs(os.path.join(folder, "zsh-files"))
        for name in ("x[12]", "x1"):
            open(os.path.join(folder, "zsh-files", name), "w").close()
        e = env(ZDOTDIR=zdotdir, XDG_CONFIG_HOME=hostile_palettes(folder))
        procs.run(self.tmux + ["new-session", "-d", "-x", "120", "-y", "40", "zsh", "-i"],
                  env=e, cwd=folder, check=True, timeout=10)

    def stop(self):
        procs.run(self.tmux + ["kill-server"], capture_output=True, timeout=10)

    def screen(self):
        return procs.run(self.tmux + ["capture-pane", "-p"], capture_output=True,
                         text=True, timeout=10).stdout

    def until(self, case, test, limit=5):
        deadline = time.time() + limit
        while time.time() < deadline:
            text = self.screen()
            if test(text):
                return text
            time.sleep(0.1)
        failures.append(f"zsh: {case}: not seen within {limit} s; the screen:\n{self.screen()}")
        procs.late.append(f"zsh: {case}: not seen within {limit} s")
        return None

    def tab(self, case, line, test):
        procs.run(self.tmux + ["send-keys", "C-u", "clear", "Enter"], timeout=10)
        self.until("a clear screen", lambda t: t.strip() == ">")
        procs.run(self.tmux + ["send-keys", "-l", line], timeout=10)
        procs.run(self.tmux + ["send-keys", "Tab"], timeout=10)
        return self.until(case, test)


@pytest.fixture(scope="module")
def zsh():
    """One zsh for the module's zsh cases, ended however they end."""
    tools.need("zsh", "zsh")
    tools.need("tmux", "tmux")
    folder = tools.scratch("ruvo-shells-zsh-")
    shell = None
    try:
        shell = Zsh(folder)
        if shell.until("the prompt", lambda t: t.rstrip().endswith(">")) is None:
            pytest.fail("\n".join(failures), pytrace=False)
        yield shell
    finally:
        if shell is not None:
            shell.stop()
        tools.remove(folder)


def listed(text, pattern):
    return re.findall(pattern, text, re.M)


def test_zsh_offers_the_tiling_widths(zsh):
    widths = r"^(\d+)\s+--\s"
    text = zsh.tab("-w offers the tiling widths", "ruvo -w ",
                   lambda t: len(listed(t, widths)) >= len(WIDTHS))
    if text is not None:
        expect("zsh: -w offers the tiling widths", sorted(listed(text, widths), key=int), WIDTHS)


def test_zsh_shows_the_forms_of_a_range(zsh):
    zsh.tab("-r shows the forms", "ruvo -r ", lambda t: "START-END or START+SIZE" in t)


def test_zsh_offers_the_options_but_p_and_g(zsh):
    text = zsh.tab("options", "ruvo -", lambda t: "-w" in t and "bytes per pixel row" in t)
    if text is not None and re.search(r"^-[pg]\b", text, re.M):
        failures.append(f"zsh: -p or -g offered:\n{text}")


def test_zsh_offers_only_file_names_after_a_file_name(zsh):
    """"-" matches no file, so nothing is listed (give zsh its moment,
    then look)."""
    zsh.tab("after a file name", "ruvo LICENSE -", lambda t: True)
    time.sleep(1)
    text = zsh.screen()
    if "bytes per pixel row" in text or "byte range" in text:
        failures.append(f"zsh: options offered after a file name:\n{text}")


def test_zsh_lists_hostile_palette_names_quoted_and_runs_none(zsh):
    names = palette_names()
    zsh.tab("palette names", "ruvo_palette ",
            lambda t: all(re.search(rf"\b{re.escape(n)}\b", t.split("\n", 1)[-1])
                          for n in names) and
            "it\\'s\\ mine" in t and "x\\[1\\]" in t)  # zsh lists them quoted
    nothing_ran("zsh: palette names", zsh.folder)


def test_zsh_completes_a_file_name_with_brackets_as_itself(zsh):
    zsh.tab("a file name with brackets", "ruvo zsh-files/x\\[",
            lambda t: "ruvo zsh-files/x\\[12\\]" in t)


# --- the switcher ----------------------------------------------------------

SWITCH = {  # shell: (how to run it, how to print the variable or "unset")
    "dash": ("dash", 'printf "%s" "${RUVO_COLORS-unset}"'),
    "bash": ("bash", 'printf "%s" "${RUVO_COLORS-unset}"'),
    "zsh": ("zsh", 'printf "%s" "${RUVO_COLORS-unset}"'),
    "fish": ("fish", 'if set -q RUVO_COLORS; printf "%s" "$RUVO_COLORS"; else; printf unset; end'),
}


def switch_in(shell):
    """(the program, what loads the switcher, what shows the palette):
    fish loads it itself, from the install's vendor folder."""
    exe, show = SWITCH[shell]
    tools.need(exe, shell)
    return exe, "" if shell == "fish" else f". '{switcher}'\n", show


@pytest.mark.parametrize("shell", SWITCH)
def test_the_switcher(shell):
    """Switches, the user's own palette first, a wrong name, a palette
    that ruvo refuses, a word too many, an alias named ruvo; and nothing
    of the switcher's left in the user's shell."""
    gray, viridis = installed_palette("gray"), installed_palette("viridis")
    # A palette of the user's own, under an installed palette's name, and
    # one that ruvo refuses: a comment line.
    user = users_palettes(os.path.join(work, "xdg"),
                          {"gray": viridis + "\n", "broken": "# mine\n" + viridis + "\n"})
    exe, prelude, show = switch_in(shell)
    sep = "; " if shell == "fish" else "\n"
    for case, script, want, more in (
        ("a name", f"ruvo_palette gray{sep}{show}", gray, {}),
        ("default", f"ruvo_palette gray{sep}ruvo_palette default{sep}{show}", "unset", {}),
        ("the user's own first", f"ruvo_palette gray{sep}{show}", viridis,
         {"XDG_CONFIG_HOME": user}),
    ):
        out = run(f"{shell}: ruvo_palette, {case}", [exe, "-c", prelude + script], **more)
        if out is not None and out != want:
            failures.append(f"{shell}: ruvo_palette, {case}: RUVO_COLORS is "
                            f"{out[:40]!r}..., not {want[:40]!r}...")
    # A wrong name: a message, status 1, the palette in use kept.
    status = "$status" if shell == "fish" else "$?"
    script = (f"ruvo_palette viridis{sep}ruvo_palette grey{sep}echo \" {status}\"{sep}{show}")
    try:
        r = procs.run([exe, "-c", prelude + script], capture_output=True, text=True,
                           env=env(), timeout=10, cwd=work)
        expect(f"{shell}: ruvo_palette, a wrong name", (r.stderr, r.stdout),
               ("ruvo_palette: no palette named grey\n", " 1\n" + viridis))
    except subprocess.TimeoutExpired:
        failures.append(f"{shell}: ruvo_palette, a wrong name: no answer within 10 s")
    # A palette file that ruvo refuses, and a word too many: refused
    # with ruvo's message or the usage, status 1, the palette kept.
    for case, call, message in (
        ("a broken palette", "ruvo_palette broken",
         "ruvo: error in RUVO_COLORS: '#' is not a valid hex colour\n"),
        ("a word too many", "ruvo_palette gray extra", "usage: ruvo_palette [name]\n"),
    ):
        script = f"ruvo_palette viridis{sep}{call}{sep}echo \" {status}\"{sep}{show}"
        try:
            r = procs.run([exe, "-c", prelude + script], capture_output=True, text=True,
                          env=env(XDG_CONFIG_HOME=user), timeout=10, cwd=work)
            expect(f"{shell}: ruvo_palette, {case}", (r.stderr, r.stdout),
                   (message, " 1\n" + viridis))
        except subprocess.TimeoutExpired:
            failures.append(f"{shell}: ruvo_palette, {case}: no answer within 10 s")
    # An alias named ruvo, as users make them: the switcher still finds
    # the program and its palettes as PATH does.
    if shell in ("bash", "zsh"):
        script = ("alias ruvo='ruvo -w 32'\n" + ("shopt -s expand_aliases\n" if shell == "bash" else "")
                  + prelude + f"ruvo_palette gray\n{show}")
        out = run(f"{shell}: ruvo_palette, with an alias named ruvo", [exe, "-c", script])
        if out is not None and out != gray:
            failures.append(f"{shell}: ruvo_palette with an alias named ruvo: RUVO_COLORS is "
                            f"{out[:40]!r}..., not the installed gray")
    # Nothing of the switcher's own is left in the user's shell.
    if shell != "fish":
        out = run(f"{shell}: ruvo_palette's variables", [exe, "-c", prelude +
                  "ruvo_palette gray\nruvo_palette >/dev/null\nset | grep '^_ruvo_palette_[a-z]*=' || true"])
        expect(f"{shell}: variables left by ruvo_palette", out, "")


# Palette names that a shell would run, split or glob if it read them
# again, and file names that a glob would turn into others.
HOSTILE_PALETTES = ["$(touch${IFS}PWNED)", "`touch PWNED2`", "it's mine", "a b", "*", "x[1]",
                    "-n", "$HOME", "back\\slash"]


def hostile_palettes(under=None):
    """A palette folder of the user's with HOSTILE_PALETTES, each a valid
    palette, in `under` (the case's scratch folder); its XDG_CONFIG_HOME."""
    viridis = installed_palette("viridis") + "\n"
    return users_palettes(os.path.join(under or work, "hostile"),
                          {name: viridis for name in HOSTILE_PALETTES})


def nothing_ran(case, where=None):
    """Notes a failure where a hostile name was run in the folder where
    the shell ran (the case's scratch folder)."""
    where = where or work
    ran = [f for f in ("PWNED", "PWNED2") if os.path.exists(os.path.join(where, f))]
    if ran:
        failures.append(f"{case}: a palette's name was run: {ran} made")
        for f in ran:
            os.remove(os.path.join(where, f))


def test_bash_and_fish_offer_hostile_names_literally_and_run_none():
    """Completion offers hostile palette names and file names literally,
    and runs nothing, in bash and fish (zsh: its own cases)."""
    tools.need("bash", "bash")
    tools.need("fish", "fish")
    user = hostile_palettes()
    every = sorted(palette_names() + HOSTILE_PALETTES)
    got = bash_complete("bash: hostile palette names", ["ruvo_palette", ""],
                        f"export XDG_CONFIG_HOME='{user}'")
    if got is not None:
        expect("bash: hostile palette names, all offered", sorted(got), every)
    for prefix, want in (("it", ["it's mine"]), ("x[", ["x[1]"]), ("*", ["*"]), ("$", ["$(touch${IFS}PWNED)", "$HOME"])):
        got = bash_complete(f"bash: palette names after {prefix!r}", ["ruvo_palette", prefix],
                            f"export XDG_CONFIG_HOME='{user}'")
        if got is not None:
            expect(f"bash: palette names after {prefix!r}", sorted(got), want)
    nothing_ran("bash: palette names")
    got = fish_complete("fish: hostile palette names", "ruvo_palette ", XDG_CONFIG_HOME=user)
    if got is not None:
        expect("fish: hostile palette names, all offered", sorted(got), every)
    nothing_ran("fish: palette names")
    files = os.path.join(work, "files")
    os.makedirs(files)
    for name in ("x[12]", "x1", "a*b", "ab", "q?", "qq"):
        open(os.path.join(files, name), "w").close()
    for word, want in (("files/x[", ["files/x[12]"]), ("files/a*", ["files/a*b"]),
                       ("files/q?", ["files/q?"]), ("files/x", ["files/x1", "files/x[12]"])):
        got = bash_complete(f"bash: file names after {word!r}", ["ruvo", word])
        if got is not None:
            expect(f"bash: file names after {word!r}", sorted(got), want)
        if "*" in word:
            continue  # fish expands a typed "*" itself, as its own wildcard
        got = fish_complete(f"fish: file names after {word!r}", "ruvo " + word)
        if got is not None:
            expect(f"fish: file names after {word!r}",
                   sorted(l.split("\t")[0] for l in got), want)


# Strict modes and odd settings a user's shell may have, for each shell:
# the switcher must behave the same under each.
STRICT = {
    "dash": ["set -eu", "IFS=0", "IFS=0123456789", "set -eu; IFS=' 0/'"],
    "bash": ["set -euo pipefail", "set -u", "IFS=0", "IFS=0123456789",
             "set -euo pipefail; IFS=0"],
    "zsh": ["set -euo pipefail", "setopt err_return", "setopt ksh_arrays", "setopt sh_word_split",
            "IFS=0", "setopt err_return ksh_arrays sh_word_split pipefail; set -eu; IFS=0"],
}


@pytest.mark.parametrize("shell, mode", [(shell, mode) for shell, modes in STRICT.items()
                                         for mode in modes])
def test_the_switcher_under_strict_modes(shell, mode):
    """Several switches in one shell under each mode of STRICT: the user's
    own palette (found in the first folder, where a reader that stops
    early would kill the writer), an installed one, a wrong name, the
    default, the list; each switch's status and palette, and nothing of
    the switcher's left behind.  A wrong name is guarded, as a script
    under errexit guards a command that may fail."""
    viridis, on_dark = installed_palette("viridis"), installed_palette("on-dark")
    user = users_palettes(os.path.join(work, "strict"), {"gray": viridis + "\n"})
    show = 'printf "%s\\n" "${RUVO_COLORS-unset}"'
    want = f"@0\n{viridis}\n@0\n{on_dark}\n@1\n{on_dark}\n@0\nunset\n@0\n@left 0\n"
    tools.need(shell, shell)
    script = (f"{mode}\n. '{switcher}'\n"
              f"ruvo_palette gray; echo \"@$?\"; {show}\n"
              f"ruvo_palette on-dark; echo \"@$?\"; {show}\n"
              f"ruvo_palette no-such 2>/dev/null || echo \"@$?\"; {show}\n"
              f"ruvo_palette default; echo \"@$?\"; {show}\n"
              "ruvo_palette >/dev/null; echo \"@$?\"\n"
              "echo \"@left $(set | grep -c '^_ruvo_palette_[a-z_]*=' || true)\"\n")
    out = run(f"{shell}, {mode}: switches", [shell, "-c", script], XDG_CONFIG_HOME=user)
    if out is not None and out != want:
        failures.append(f"{shell}, {mode}: switches give {out[:300]!r}, not {want[:300]!r}")


def readme_sequences():
    """The switches of each example of the README, in order: the words
    after `$ ruvo_palette` in each indented block."""
    sequences, current = [], []
    for line in open(os.path.join(source, "README.md"), encoding="utf-8"):
        m = re.match(r"^    \$ ruvo_palette(?: (\S+))?\s*$", line)
        if m and m.group(1):
            current.append(m.group(1))
        elif not line.startswith("    ") and current:
            sequences.append(current)
            current = []
    if current:
        sequences.append(current)
    return sequences


def test_the_readme_has_switch_sequences():
    if not readme_sequences():
        failures.append("switch sequences: the README has no example of ruvo_palette")


SEQUENCES = readme_sequences() + [
    ["gray", "default", "gray", "no-such", "viridis", "default", "default"]]


@pytest.mark.parametrize("sequence", SEQUENCES, ids=" ".join)
@pytest.mark.parametrize("shell", SWITCH)
def test_switch_sequences(shell, sequence):
    """Every switch sequence of the README, and one that sets no palette
    between two that do, each run twice over in one shell: after each
    switch, its status and the palette in use are those the switches so
    far make."""
    names = set(os.listdir(palettes_dir))
    exe, prelude, show = switch_in(shell)
    sep = "; " if shell == "fish" else "\n"
    status = "$status" if shell == "fish" else "$?"
    calls = sequence * 2
    script = prelude + "".join(
        f"ruvo_palette {name} 2>/dev/null{sep}echo \"@@{status}\"{sep}{show}{sep}"
        for name in calls)
    out = run(f"{shell}: switches {' '.join(calls)}", [exe, "-c", script])
    if out is None:
        return
    got = out.split("@@")[1:]
    colours = "unset"
    for i, name in enumerate(calls):
        if name == "default":
            colours, code = "unset", 0
        elif name in names:
            colours = installed_palette(name)
            code = 0
        else:
            code = 1
        want = f"{code}\n{colours}"
        if i >= len(got) or got[i] != want:
            shown = got[i][:40] if i < len(got) else "nothing"
            failures.append(f"{shell}: switches {' '.join(calls)}: after switch {i + 1}"
                            f" ({name}) it shows {shown!r}, not {want[:40]!r}")
            break


@pytest.mark.parametrize("shell", SWITCH)
def test_the_list(shell):
    """The list: every palette, each with a swatch that ruvo drew in it,
    the one in use marked; lines of at most 80 columns."""
    default = dump_reader.default_palette(source)
    exe, prelude, _ = switch_in(shell)
    sep = "; " if shell == "fish" else "\n"
    out = run(f"{shell}: the list", [exe, "-c", f"{prelude}ruvo_palette on-dark{sep}ruvo_palette"])
    if out is None:
        return
    lines = out.split("\n")
    names = [(m.group(1), m.group(2)) for m in
             (re.match(r"^([ *]) (\S+)", l) for l in lines) if m]
    expect(f"{shell}: the list names", sorted(n for _, n in names), sorted(palette_names()))
    expect(f"{shell}: the mark", [n for mark, n in names if mark == "*"], ["on-dark"])
    for i, l in enumerate(lines):
        visible = re.sub(r"\033\[[0-9;]*m", "", l)
        if len(visible) > 80:
            failures.append(f"{shell}: a line of {len(visible)} columns in the list")
    for i, l in enumerate(lines):
        m = re.match(r"^([ *]) (\S+)", l)
        if not m:
            continue
        name = m.group(2)
        table = default if name == "default" else \
            dump_reader.palette_of(open(os.path.join(palettes_dir, name)).read(), source)
        swatch = "\n".join(lines[i + 1:i + 3])
        wrong = dump_reader.compare(swatch + "\n", 64, table, [(None, {b: b for b in range(256)})])
        if wrong:
            failures.append(f"{shell}: the swatch of {name} is not that palette: {wrong}")
