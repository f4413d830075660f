#!/usr/bin/env bash
# Deleted-file scan of a FAT32 volume holding 50,000 files (engine_bench SCANTYPE 1) against
# `fls -r -d` on the same image, timed in the same run (best of three each, page cache warm). Prints
# both times, the records each lists and the ratio (goal: the engine faster); nothing is asserted.
#
#   bench/fat_bench.sh [ENGINE_BENCH] [IMAGE]
#
# ENGINE_BENCH defaults to build/release/bench/engine_bench (use a release build for figures).
# IMAGE defaults to ${TMPDIR:-/tmp}/korvel_fat_bench.img; it is made when missing (mkfs.fat + mtools,
# no root) and left for the next run: 100 folders of 500 small files with long names; the files of
# every even folder are deleted and ten odd folders are deleted whole.
set -euo pipefail
source "$(dirname "$0")/bench_lib.sh"

here="$(cd "$(dirname "$0")/.." && pwd)"
bench="${1:-$here/build/release/bench/engine_bench}"
image="${2:-${TMPDIR:-/tmp}/korvel_fat_bench.img}"
export MTOOLS_SKIP_CHECK=1

if [[ ! -x "$bench" ]]; then
    echo "fat_bench: no engine_bench at $bench" >&2
    exit 2
fi
for tool in mkfs.fat mcopy mdel mdeltree fls; do
    command -v "$tool" >/dev/null 2>&1 || [[ -x /usr/sbin/$tool ]] || { echo "fat_bench: $tool missing" >&2; exit 2; }
done

if [[ ! -f "$image" ]]; then
    echo "fat_bench: making $image (50,000 files)" >&2
    stage=$(mktemp -d "${TMPDIR:-/tmp}/korvel-fat-bench.XXXXXX")
    trap 'rm -rf "$stage"' EXIT
    python3 - "$stage/tree" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(100):
    folder = os.path.join(root, "Folder number %03d" % d)
    os.makedirs(folder)
    for f in range(500):
        with open(os.path.join(folder, "bench file %03d-%03d with a long name.txt" % (d, f)), "wb") as out:
            out.write((b"korvel fat bench %d %d\n" % (d, f)) * (1 + f % 20))
PY
    truncate -s 256M "$image.part"
    mkfs.fat -F 32 -s 1 -S 512 -n KXBENCH "$image.part" >/dev/null
    mcopy -s -i "$image.part" "$stage/tree"/* ::/
    for d in $(seq 0 2 98); do mdel -i "$image.part" "::/Folder number $(printf %03d "$d")/*"; done
    for d in $(seq 1 20 99); do mdeltree -i "$image.part" "::/Folder number $(printf %03d "$d")"; done
    mv "$image.part" "$image"
fi

cat "$image" > /dev/null
engine_t=$(best "$bench" "$image" 1)
fls_t=$(best fls -r -d "$image")
engine_n=$("$bench" "$image" 1 2>/dev/null | tail -n +2 | wc -l)
fls_n=$(fls -r -d "$image" | wc -l)
"$bench" "$image" 1 2>&1 >/dev/null | tail -n 1 >&2
awk -v e="$engine_t" -v f="$fls_t" -v en="$engine_n" -v fn="$fls_n" 'BEGIN {
    printf "engine_seconds=%.3f engine_records=%d fls_seconds=%.3f fls_entries=%d\n", e, en, f, fn
    printf "ratio=%.2f (fls time / engine time, goal > 1)\n", f / e
}'
