#!/usr/bin/env bash
# Sweep overhead: a signature-type sweep with no parser at all (engine_bench --sweep-only) over a
# page-cached image, against `cat IMAGE > /dev/null` timed in the same run. Prints the ratio of the
# sweep's throughput to cat's (goal: at least 0.9); nothing is asserted.
#
#   bench/sweep_bench.sh [ENGINE_BENCH] [IMAGE] [SIZE_MIB]
#
# ENGINE_BENCH defaults to build/release/bench/engine_bench (use a release build for figures).
# IMAGE defaults to ${TMPDIR:-/tmp}/korvel_sweep_bench.img; it is made (filled with non-zero bytes,
# not sparse, so the page cache holds real pages) when missing and is left for the next run.
# SIZE_MIB defaults to 2100 (a little over 2 GiB, and not a multiple of the 64 MiB buffer).
set -euo pipefail
source "$(dirname "$0")/bench_lib.sh"

here="$(cd "$(dirname "$0")/.." && pwd)"
bench="${1:-$here/build/release/bench/engine_bench}"
image="${2:-${TMPDIR:-/tmp}/korvel_sweep_bench.img}"
size_mib="${3:-2100}"

if [[ ! -x "$bench" ]]; then
    echo "sweep_bench: no engine_bench at $bench" >&2
    exit 2
fi
want=$((size_mib * 1024 * 1024 + 1234))
if [[ ! -f "$image" || "$(stat -c %s "$image")" -ne "$want" ]]; then
    echo "sweep_bench: writing $image ($want bytes)" >&2
    # A repeating non-zero pattern: fast to make, and no page of it is a hole.
    # (yes ends on SIGPIPE when head has enough, which is expected.)
    { yes "korvel sweep bench 0123456789abcdef" || true; } | head -c "$want" > "$image"
fi

# Warm the page cache, then time both readers, each best of three.
cat "$image" > /dev/null
cat_t=$(best sh -c "cat '$image' > /dev/null")
# dd with the sweep's own 64 MiB block size shows what the buffer size alone costs against cat.
dd_t=$(best dd if="$image" of=/dev/null bs=64M)
sweep_t=$(best "$bench" "$image" 4 --sweep-only)
"$bench" "$image" 4 --sweep-only 2>&1 >/dev/null | tail -n 1 >&2

bytes=$(stat -c %s "$image")
awk -v b="$bytes" -v c="$cat_t" -v d="$dd_t" -v s="$sweep_t" 'BEGIN {
    printf "image_bytes=%.0f cat_seconds=%.3f cat_MBps=%.0f dd64M_seconds=%.3f dd64M_MBps=%.0f sweep_seconds=%.3f sweep_MBps=%.0f\n",
           b, c, b / c / 1e6, d, b / d / 1e6, s, b / s / 1e6
    printf "ratio=%.2f (sweep vs cat, goal >= 0.9) ratio_dd64M=%.2f (sweep vs dd bs=64M)\n", c / s, d / s
}'
