# shellcheck shell=sh
# ruvo_palette: switch ruvo's palette by name, in sh, bash, zsh, dash and
# ksh.  Source this file from your shell's start-up file: it is installed
# as PREFIX/share/ruvo/ruvo_palette.sh, that is
#
#   . /usr/share/ruvo/ruvo_palette.sh          # the Debian package
#   . /usr/local/share/ruvo/ruvo_palette.sh    # cmake --install, default prefix
#   . ~/.local/share/ruvo/ruvo_palette.sh      # cmake --install --prefix ~/.local
#
#   ruvo_palette NAME      use that palette from now on (exports RUVO_COLORS)
#   ruvo_palette default   the built-in palette again (unsets RUVO_COLORS)
#   ruvo_palette           list the palettes, each with a swatch drawn by ruvo
#
# Palettes are looked for in ${XDG_CONFIG_HOME:-~/.config}/ruvo/palettes,
# the user's own, which no install touches, first, then in the palettes
# installed beside the ruvo found on PATH.  A palette's name is its file's
# name, which holds no dot (so generate.py or README.md in such a folder is
# no palette).  Only these functions read palette files; ruvo itself reads
# none, but it judges them: a palette it would refuse is refused here.

# The functions below work alike under the user's shell options: every
# expansion quoted, no pipeline whose reader stops early (under pipefail
# its writer's SIGPIPE would become the status), no command whose failure
# errexit would take for the caller's.  zsh runs them as sh does (no
# nomatch, no ksharrays, no shwordsplit, no err_return): its own options
# come back when the call returns.

# Sets _ruvo_palette_bin to the ruvo that PATH finds, as a program (an
# alias or a function of that name does not count); fails if there is none.
_ruvo_palette_program() {
    _ruvo_palette_rest=${PATH-}:
    while [ -n "$_ruvo_palette_rest" ]; do
        _ruvo_palette_at=${_ruvo_palette_rest%%:*}
        _ruvo_palette_rest=${_ruvo_palette_rest#*:}
        _ruvo_palette_bin=${_ruvo_palette_at:-.}/ruvo
        if [ -f "$_ruvo_palette_bin" ] && [ -x "$_ruvo_palette_bin" ]; then
            return 0
        fi
    done
    _ruvo_palette_bin=
    return 1
}

# Sets _ruvo_palette_mine to the user's folder of palettes and
# _ruvo_palette_shared to the one installed beside ruvo (empty where no
# ruvo is on PATH), in the order they count.
_ruvo_palette_dirs() {
    _ruvo_palette_mine=${XDG_CONFIG_HOME:-${HOME-}/.config}/ruvo/palettes
    _ruvo_palette_shared=
    if _ruvo_palette_program; then
        _ruvo_palette_shared=${_ruvo_palette_bin%/*}/../share/ruvo/palettes
    fi
}

# Calls "$1" NAME FILE for each palette, the user's first, each name
# once; stops where a call fails, with its status.
_ruvo_palette_each() {
    _ruvo_palette_dirs
    _ruvo_palette_each_in "$_ruvo_palette_mine" "$1" || return
    if [ -n "$_ruvo_palette_shared" ]; then
        _ruvo_palette_each_in "$_ruvo_palette_shared" "$1" || return
    fi
    return 0
}

# Calls "$2" NAME FILE for each palette in folder $1: each regular file
# whose name holds no dot and no newline (a name a line is how they are
# listed), but those the user's folder has too.  Only "*" is a pattern
# here: the folder's name is taken as it is.
_ruvo_palette_each_in() {
    for _ruvo_palette_path in "$1"/*; do
        if [ ! -f "$_ruvo_palette_path" ]; then
            continue
        fi
        _ruvo_palette_name=${_ruvo_palette_path##*/}
        case $_ruvo_palette_name in
        *.* | *'
'*) continue ;;
        esac
        if [ "$1" != "$_ruvo_palette_mine" ] && [ -f "$_ruvo_palette_mine/$_ruvo_palette_name" ]; then
            continue
        fi
        "$2" "$_ruvo_palette_name" "$_ruvo_palette_path" || return
    done
    return 0
}

_ruvo_palette_print_name() {
    printf '%s\n' "$1"
}

# The names of the palettes, one a line, each once, and "default".
_ruvo_palette_names() {
    if [ -n "${ZSH_VERSION-}" ]; then emulate -L sh; fi
    _ruvo_palette_each _ruvo_palette_print_name
    echo default
}

# The file of palette $1, where it is found first; fails if none is.
_ruvo_palette_file() {
    case $1 in
    '' | */* | *.*) return 1 ;;
    esac
    _ruvo_palette_dirs
    for _ruvo_palette_dir in "$_ruvo_palette_mine" ${_ruvo_palette_shared:+"$_ruvo_palette_shared"}; do
        if [ -f "$_ruvo_palette_dir/$1" ]; then
            printf '%s\n' "$_ruvo_palette_dir/$1"
            return 0
        fi
    done
    return 1
}

# The 256 byte values, as printf's format: \000 to \377.
_ruvo_palette_all_bytes() {
    _ruvo_palette_bytes=
    _ruvo_palette_i=0
    while [ "$_ruvo_palette_i" -lt 256 ]; do
        _ruvo_palette_bytes="$_ruvo_palette_bytes\\$(printf '%03o' "$_ruvo_palette_i")"
        _ruvo_palette_i=$((_ruvo_palette_i + 1))
    done
}

# One palette of the list: its name (control characters shown as "?"),
# "*" where it is the one in use, and its swatch.
_ruvo_palette_show() {
    _ruvo_palette_colours=$(cat "$2") || return 0
    _ruvo_palette_mark=' '
    if [ -n "${RUVO_COLORS+set}" ] && [ "$RUVO_COLORS" = "$_ruvo_palette_colours" ]; then
        _ruvo_palette_mark='*'
    fi
    printf '%s %s' "$_ruvo_palette_mark" "$1" | LC_ALL=C tr '\000-\037\177' '?'
    printf '\n'
    # shellcheck disable=SC2059 # the format is the bytes \000 to \377 themselves
    printf "$_ruvo_palette_bytes" |
        RUVO_COLORS=$_ruvo_palette_colours "$_ruvo_palette_bin" -w 64
}

# The palettes, each with the 256 byte values drawn in it: two lines of 64
# cells after the label, 73 columns.  "*" marks the palette in use.
_ruvo_palette_list() {
    _ruvo_palette_all_bytes
    if ! _ruvo_palette_program; then
        echo "ruvo_palette: no ruvo on PATH" >&2
        return 1
    fi
    _ruvo_palette_each _ruvo_palette_show
    _ruvo_palette_mark=' '
    if [ -z "${RUVO_COLORS+set}" ]; then
        _ruvo_palette_mark='*'
    fi
    printf '%s %s (built in)\n' "$_ruvo_palette_mark" default
    # shellcheck disable=SC2059 # the format is the bytes \000 to \377 themselves
    printf "$_ruvo_palette_bytes" | (unset -v RUVO_COLORS; "$_ruvo_palette_bin" -w 64)
}

# The colours of the palette in file $1, as ruvo takes them; with ruvo's
# own message and status 1 where ruvo would refuse them.
_ruvo_palette_read() {
    _ruvo_palette_colours=$(cat "$1") || return 1
    _ruvo_palette_program || return 1
    RUVO_COLORS=$_ruvo_palette_colours "$_ruvo_palette_bin" </dev/null || return 1
    printf '%s\n' "$_ruvo_palette_colours"
}

_ruvo_palette_switch() {
    if [ "$#" -gt 1 ]; then
        echo "usage: ruvo_palette [name]" >&2
        return 1
    fi
    if [ "$#" -eq 0 ]; then
        _ruvo_palette_list
        return
    fi
    if [ "$1" = default ]; then
        unset -v RUVO_COLORS
        return 0
    fi
    if ! _ruvo_palette_path=$(_ruvo_palette_file "$1"); then
        echo "ruvo_palette: no palette named $1" >&2
        return 1
    fi
    if ! _ruvo_palette_colours=$(_ruvo_palette_read "$_ruvo_palette_path"); then
        return 1
    fi
    RUVO_COLORS=$_ruvo_palette_colours
    export RUVO_COLORS
}

ruvo_palette() {
    if [ -n "${ZSH_VERSION-}" ]; then emulate -L sh; fi
    # Called as a condition, so that no failure inside ends a shell under
    # errexit (or returns early under zsh's err_return) before the clean-up.
    if _ruvo_palette_switch "$@"; then set -- 0; else set -- "$?"; fi
    # Leave nothing of ours behind in the user's shell.
    unset -v _ruvo_palette_rest _ruvo_palette_at _ruvo_palette_bin _ruvo_palette_dir \
        _ruvo_palette_bytes _ruvo_palette_i _ruvo_palette_name _ruvo_palette_mark \
        _ruvo_palette_path _ruvo_palette_colours _ruvo_palette_mine _ruvo_palette_shared
    return "$1"
}

# Palette names complete in bash (through eval: the other shells must
# not even parse bash's arrays), each offered as it is, quoted as a file
# name is; zsh's completion of ruvo_palette comes with the completions of
# ruvo (_ruvo).
if [ -n "${BASH_VERSION-}" ]; then
    eval '_ruvo_palette_complete() {
        local cur=${COMP_WORDS[COMP_CWORD]} name
        COMPREPLY=()
        while IFS= read -r name; do
            if [[ $name == "$cur"* ]]; then
                COMPREPLY+=("$name")
            fi
        done < <(_ruvo_palette_names)
        compopt -o filenames 2>/dev/null
        return 0
    }'
    # shellcheck disable=SC3044 # bash alone gets here
    complete -F _ruvo_palette_complete ruvo_palette
fi
