#!/bin/sh
# Times ruvo-map side by side, with hyperfine, on a 1 GiB file of 1 MiB
# regions (zeros, text, noise, code) in the page cache and on a sparse
# file of 1 TiB with 1 MiB of data, in a 120 x 40 pane: the default map,
# -a, cat reading the same file, and binwalk -E (the entropy plot of
# Debian's binwalk) where it is installed.  Then the peak resident memory
# of the default map on 100 MB and on 1 GiB, which must be the same.
#
#   bench/map.sh [path/to/ruvo-map]    (default: build/ruvo-map)
#
# Needs hyperfine, python3, GNU time (/usr/bin/time) and 1 GiB of disk.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
map=${1:-$here/../build/ruvo-map}
out=$here/out
mkdir -p "$out"
for tool in hyperfine python3 /usr/bin/time; do
    command -v "$tool" >/dev/null 2>&1 || { echo "bench: $tool is missing" >&2; exit 1; }
done
[ -x "$map" ] || { echo "bench: no ruvo-map at $map (build it first)" >&2; exit 1; }

big=$out/regions-1G
python3 - "$big" "$map" <<'PY'
import random, sys
r = random.Random(20261213)
code = open(sys.argv[2], "rb").read()[:1 << 20].ljust(1 << 20, b"\xff")
text = (b"the quick brown fox jumps over the lazy dog\n" * 24000)[:1 << 20]
with open(sys.argv[1], "wb") as f:
    for i in range(1024):
        f.write((bytes(1 << 20), text, r.randbytes(1 << 20), code)[i % 4])
PY
head -c 100000000 "$big" >"$out/regions-100M"
sparse=$out/sparse-1T
rm -f "$sparse"
python3 -c 'import sys
with open(sys.argv[1], "wb") as f:
    f.truncate(1 << 40); f.seek(1 << 39); f.write(bytes(range(256)) * 4096)' "$sparse"
cat "$big" >/dev/null # into the page cache

hyperfine -N --warmup 3 --runs 30 --export-json "$out/map.json" \
    "$map $big 120 40" "$map $sparse 120 40" >/dev/null
set -- "$map -a $big 120 40" "cat $big"
command -v binwalk >/dev/null 2>&1 && set -- "$@" "binwalk -E -N $big"
hyperfine --warmup 1 --runs 5 --export-json "$out/map-all.json" "$@" >/dev/null
python3 - "$out/map.json" "$out/map-all.json" <<'PY'
import json, sys
for path in sys.argv[1:]:
    for r in json.load(open(path))["results"]:
        print(f"{r['median'] * 1000:10.1f} ms  {r['command']}")
PY
for f in "$out/regions-100M" "$big"; do
    printf '%10s KiB  peak memory, %s\n' "$(/usr/bin/time -f %M "$map" "$f" 120 40 2>&1 >/dev/null)" "${f##*/}"
done
rm -f "$big" "$out/regions-100M" "$sparse"
