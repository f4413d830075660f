#!/usr/bin/env bash
# Makes a mixed set of real sample files (a 12-megapixel JPEG, PNG, PDF, DOCX, MP4) and runs
# thumbnail_bench over 1,000 files cycled from them, then over the JPEG alone.
#   usage: bench/thumbnail_bench.sh BUILD_DIR [COUNT]
set -euo pipefail
build=${1:?usage: thumbnail_bench.sh BUILD_DIR [COUNT]}
count=${2:-1000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/mixed" "$work/jpeg"
convert -size 4000x3000 plasma:fractal -quality 85 "$work/mixed/photo.jpg"
cp "$work/mixed/photo.jpg" "$work/jpeg/"
convert -size 800x600 gradient:teal-white "$work/mixed/picture.png"
printf 'Quarterly report\n\nFigures and notes.\n' > "$work/letter.txt"
profile=$(mktemp -d)
soffice -env:UserInstallation=file://$profile --headless --convert-to pdf --outdir "$work/mixed" "$work/letter.txt" >/dev/null 2>&1
soffice -env:UserInstallation=file://$profile --headless --convert-to docx --outdir "$work/mixed" "$work/letter.txt" >/dev/null 2>&1
rm -rf "$profile"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=d=2:s=640x360:r=25 -c:v libx264 -pix_fmt yuv420p "$work/mixed/clip.mp4"
echo "== mixed (jpg png pdf docx mp4), $count files"
"$build/bench/thumbnail_bench" "$work/mixed" "$count"
echo "== 12-megapixel JPEG only, $((count / 10)) files"
"$build/bench/thumbnail_bench" "$work/jpeg" "$((count / 10))"
