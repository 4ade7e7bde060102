# bash completion for ruvo                                 -*- shell-script -*-
#
# After -w, the widths that tile the input without a seam (those that
# divide 512); after -r, nothing (a range is START-END or START+SIZE);
# otherwise file names.  Options come before the files: after the first
# file name, or after --, everything is a file name.

_ruvo()
{
    local cur=${COMP_WORDS[COMP_CWORD]} i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
        --) _ruvo_files; return ;;
        -r | -w | -g | -[pgrw]*[rwg]) ((i++)) ;; # the argument is the next word
        -?*) ;;
        *) _ruvo_files; return ;;
        esac
    done
    case ${COMP_WORDS[COMP_CWORD - 1]} in
    -r | -g | -[pgrw]*[rg]) COMPREPLY=(); return ;;
    -w | -[pgrw]*w)
        # Smallest first, as zsh and fish list them, not in text order.
        compopt -o nosort 2>/dev/null
        _ruvo_offer "$cur" 1 2 4 8 16 32 64 128 256 512
        return
        ;;
    esac
    if [[ $cur == -* ]]; then
        _ruvo_offer "$cur" -r -w --
        return
    fi
    _ruvo_files
}

# COMPREPLY: the words after $1 that begin with $1, each taken as it is.
_ruvo_offer()
{
    local cur=$1 word
    shift
    COMPREPLY=()
    for word in "$@"; do
        if [[ $word == "$cur"* ]]; then
            COMPREPLY+=("$word")
        fi
    done
    return 0
}

# COMPREPLY: the file names that begin with the word under the cursor,
# one a line from compgen and each taken as it is: a name is never
# expanded again, so x[12] stays x[12] (readline quotes it).
_ruvo_files()
{
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "${COMP_WORDS[COMP_CWORD]}")
    return 0
}

complete -F _ruvo ruvo
