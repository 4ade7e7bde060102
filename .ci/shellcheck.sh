#!/usr/bin/env bash
# Runs shellcheck on every shell file of the project (shell/, tests/, .ci/,
# packaging/, bench/, docs/, fuzz/), each in its own dialect: the one its
# "#!" line, its "# shellcheck shell=" line or its .bash name says.  zsh
# and fish files are left out: shellcheck knows neither.  Every exception
# is a "# shellcheck disable=" beside its line, with the reason.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v shellcheck >/dev/null; then
    echo "not run: shellcheck is missing; install the Debian package shellcheck"
    exit 1
fi
files=()
while IFS= read -r -d '' f; do
    case $f in
    *.fish | */_ruvo) continue ;;
    *.sh | *.bash) files+=("$f") ;;
    *)
        first=$(head -n 1 "$f" 2>/dev/null | tr -d '\0') || first=
        case $first in
        '#!'*/sh | '#!'*/bash | '#!'*'env bash' | '#!'*'env sh') files+=("$f") ;;
        esac
        ;;
    esac
done < <(find shell tests .ci packaging bench docs fuzz -type f -print0 | sort -z)
if [ ${#files[@]} -eq 0 ]; then
    echo "shellcheck: no shell file found"
    exit 1
fi
shellcheck -x -f gcc "${files[@]}"
echo "shellcheck: ${#files[@]} files, clean"
