#!/usr/bin/env bash
# First-view times of the preview (from handing over the bytes to the shown result) for a
# 24-megapixel JPEG, the first page of a 100-page PDF, a 2 MiB text file and a 10 MiB DOCX, and the
# cost of ten rapid re-requests of the JPEG (only the last is shown; stale ones should cost no
# decode). ImageMagick's own scaling of the JPEG to the same box is timed beside it as a peer.
# Goal: every first view under 300 ms on this machine. Prints figures; nothing is asserted.
#
#   bench/preview_bench.sh [PREVIEW_BENCH] [FOLDER]
#
# PREVIEW_BENCH defaults to build/release/bench/preview_bench (use a release build for figures).
# FOLDER (default ${TMPDIR:-/tmp}/korvel_preview_bench) keeps the sample files for the next run.
set -euo pipefail
source "$(dirname "$0")/bench_lib.sh"

here="$(cd "$(dirname "$0")/.." && pwd)"
bench="${1:-$here/build/release/bench/preview_bench}"
dir="${2:-${TMPDIR:-/tmp}/korvel_preview_bench}"
mkdir -p "$dir"
if [[ ! -x "$bench" ]]; then
  echo "preview_bench not found at $bench (build the preview_bench target)" >&2
  exit 1
fi

[[ -f "$dir/photo24mp.jpg" ]] || convert -size 6000x4000 -seed 3 plasma:green-blue -quality 90 "$dir/photo24mp.jpg"
[[ -f "$dir/text2mib.txt" ]] || python3 - "$dir/text2mib.txt" <<'PY'
import sys
line = "Recovered text line with 中文 characters and numbers 0123456789.\n"
data = (line * (2 * 1024 * 1024 // len(line.encode()) + 1)).encode()[: 2 * 1024 * 1024]
open(sys.argv[1], "wb").write(data.decode("utf-8", "ignore").encode())
PY
if [[ ! -f "$dir/pages100.pdf" || ! -f "$dir/report10mib.docx" ]]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  python3 - "$work" <<'PY'
import sys
w = sys.argv[1]
with open(w + "/pages100.txt", "w") as f:
    for i in range(100 * 62):
        f.write("Line %d of a long report that fills one hundred pages.\n" % i)
PY
  soffice -env:UserInstallation=file://$work/profile --headless --norestore --convert-to pdf \
    --outdir "$work" "$work/pages100.txt" >/dev/null 2>&1
  soffice -env:UserInstallation=file://$work/profile --headless --norestore --convert-to docx \
    --outdir "$work" "$work/pages100.txt" >/dev/null 2>&1
  cp "$work/pages100.pdf" "$dir/pages100.pdf"
  # A report with its pictures: the document text plus about 10 MiB of stored picture data.
  python3 - "$work/pages100.docx" "$dir/report10mib.docx" <<'PY'
import random, sys, zipfile
random.seed(5)
with zipfile.ZipFile(sys.argv[1]) as src, zipfile.ZipFile(sys.argv[2], "w") as dst:
    for item in src.infolist():
        dst.writestr(item, src.read(item.filename))
    dst.writestr(zipfile.ZipInfo("word/media/photo1.jpeg"), random.randbytes(10 * 1024 * 1024 - 200 * 1024))
PY
fi

run() {
  local label=$1
  shift
  echo "== $label"
  "$bench" "$@" 2>/dev/null | grep -E '^(kind|pageCount|image|repeat|ms)='
}
run "24-megapixel JPEG ($(stat -c %s "$dir/photo24mp.jpg") bytes)" "$dir/photo24mp.jpg"
run "24-megapixel JPEG, thumbnail" "$dir/photo24mp.jpg" --thumbnail
run "ten rapid re-requests of the 24-megapixel JPEG" "$dir/photo24mp.jpg" --repeat 10
run "first page of a 100-page PDF" "$dir/pages100.pdf"
run "2 MiB text file" "$dir/text2mib.txt"
run "10 MiB DOCX ($(stat -c %s "$dir/report10mib.docx") bytes)" "$dir/report10mib.docx"
echo "== peer: ImageMagick scales the same JPEG to 1600x1200 (best of three)"
echo "seconds=$(best convert -define jpeg:size=1600x1200 "$dir/photo24mp.jpg" -resize 1600x1200 png:/dev/null)"
