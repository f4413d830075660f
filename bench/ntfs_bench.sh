#!/usr/bin/env bash
# NTFS benchmarks (printed, never asserted):
#  1. deleted-file scan of an NTFS volume holding 100,000 files (half of them deleted) against
#     "fls -r -d" on the same image, in the same run;
#  2. rebuild sweep throughput over a 2 GiB page-cached image, as a ratio to "cat" of the same file,
#     for the whole rebuild and for the NTFS parser alone.
# Usage: bench/ntfs_bench.sh ENGINE_BENCH [WORK_DIR]   (needs root and /dev/fuse for step 1)
set -euo pipefail
bench=${1:?usage: ntfs_bench.sh PATH/TO/engine_bench [WORK_DIR]}
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/korvel-ntfs-bench.XXXXXX")}
mkdir -p "$work"
files=${KORVEL_BENCH_FILES:-100000}
now() { date +%s.%N; }
secs() { echo "$2 - $1" | bc -l; }

img=$work/ntfs_many.img
if [ ! -f "$img" ]; then
  truncate -s 1G "$img.part"
  mkntfs -F -Q -q -c 4096 "$img.part" >/dev/null 2>&1
  mnt=$(mktemp -d)
  ntfs-3g "$img.part" "$mnt"
  python3 - "$mnt" "$files" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for d in range(n // 1000 + 1):
    os.makedirs(f"{root}/d{d}", exist_ok=True)
for i in range(n):
    with open(f"{root}/d{i // 1000}/file{i}.txt", "wb") as f:
        f.write(b"x" * (100 + i % 3000))
for i in range(0, n, 2):
    os.unlink(f"{root}/d{i // 1000}/file{i}.txt")
PY
  umount "$mnt" || fusermount -u "$mnt"
  rmdir "$mnt"
  mv "$img.part" "$img"
fi
cat "$img" > /dev/null
t0=$(now); "$bench" "$img" 1 > "$work/ours.tsv" 2> "$work/ours.err"; t1=$(now)
fls -r -d "$img" > "$work/fls.txt"; t2=$(now)
ours=$(secs "$t0" "$t1"); theirs=$(secs "$t1" "$t2")
printf 'deleted scan: engine %.3f s (%d records), fls -r -d %.3f s (%d lines), fls/engine = %.2f\n' \
  "$ours" "$(($(wc -l < "$work/ours.tsv") - 1))" "$theirs" "$(wc -l < "$work/fls.txt")" "$(echo "$theirs / $ours" | bc -l)"

big=$work/sweep_2g.img
if [ ! -f "$big" ]; then
  # Incompressible bytes with an NTFS volume image at 1 MiB, so the sweep meets real records.
  head -c $((2 * 1024 * 1024 * 1024)) /dev/urandom > "$big.part"
  dd if="$img" of="$big.part" bs=1M seek=1 count=64 conv=notrunc status=none
  dd if=/dev/zero of="$big.part" bs=512 count=1 conv=notrunc status=none
  mv "$big.part" "$big"
fi
cat "$big" > /dev/null
t0=$(now); cat "$big" > /dev/null; t1=$(now)
"$bench" "$big" 3 > /dev/null 2> "$work/sweep.err"; t2=$(now)
c=$(secs "$t0" "$t1"); s=$(secs "$t1" "$t2")
printf 'rebuild sweep of 2 GiB: engine %.3f s, cat %.3f s, throughput ratio engine/cat = %.2f\n' \
  "$s" "$c" "$(echo "$c / $s" | bc -l)"
tail -1 "$work/sweep.err"
# The whole process above also opens the image and lists every record it found; the scan's own time
# (seconds= on the last line) is the sweep's throughput.
scan=$(tail -1 "$work/sweep.err" | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p')
[ -n "$scan" ] && printf 'rebuild sweep of 2 GiB, scan alone: %.3f s, throughput ratio scan/cat = %.2f\n' \
  "$scan" "$(echo "$c / $scan" | bc -l)"
# The NTFS parser's own share: the same sweep with the NTFS parser alone (the rebuild above also runs
# the exFAT and FAT parsers over every sector).
cat "$big" > /dev/null
t0=$(now); cat "$big" > /dev/null; t1=$(now)
"$bench" "$big" 3 --parsers ntfs > /dev/null 2> "$work/sweep_ntfs.err"; t2=$(now)
c=$(secs "$t0" "$t1"); s=$(secs "$t1" "$t2")
printf 'NTFS parser alone over 2 GiB: engine %.3f s, cat %.3f s, throughput ratio engine/cat = %.2f\n' \
  "$s" "$c" "$(echo "$c / $s" | bc -l)"
tail -1 "$work/sweep_ntfs.err"
