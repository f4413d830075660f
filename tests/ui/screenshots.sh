#!/usr/bin/env bash
# Writes screenshots for review by eye (never compared pixel by pixel) to OUTDIR, named
# <page>-<language>-<width>x<height>[-contrast].png, at 1366x768 and 1000x700, in zh_CN and en_US, in
# normal and high contrast:
#  - the real application under Xvfb, driven through its test driver (a build with KORVEL_UI_DRIVER on):
#    every page it can reach (scenario, source, types, results after a scan of a small FAT image made
#    here, save, complete, history, help, settings, about, account); pages the window does not have
#    yet are skipped with a note;
#  - the shared components in the test harness window ("components-...").
#
# usage: tests/ui/screenshots.sh OUTDIR [BUILD_DIR]   (BUILD_DIR defaults to build/test)
#        KORVEL_SHOT_LANGUAGES="de_DE fr_FR ..." KORVEL_SHOT_CONTRAST=0 tests/ui/screenshots.sh OUTDIR
#        shoots the pages in other languages (the component gallery stays zh_CN and en_US).
set -euo pipefail
out=${1:?usage: screenshots.sh OUTDIR [BUILD_DIR]}
here=$(cd "$(dirname "$0")" && pwd)
build=${2:-$here/../../build/test}
app=$build/app/korvel-data-recovery
runner=$build/tests/ui/ui_qml_tests
[ -x "$app" ] || { echo "build the target korvel-data-recovery first ($app)" >&2; exit 1; }
[ -x "$runner" ] || { echo "build the target ui_qml_tests first ($runner)" >&2; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=detect_leaks=0
export MTOOLS_SKIP_CHECK=1 PYTHONDONTWRITEBYTECODE=1

# A small FAT16 image with a picture, documents and a deleted file, so the results have something to show.
image=$scratch/sample.img
truncate -s 16M "$image"
mkfs.fat -F 16 -n SAMPLE "$image" >/dev/null
mmd -i "$image" ::/Photos ::/Documents
convert -size 320x200 -seed 3 plasma:teal-white "$scratch/harbour.jpg"
convert -size 200x320 -seed 5 plasma:orange-blue "$scratch/tower.png"
printf 'Quarterly notes\n%.0s' $(seq 1 200) > "$scratch/notes.txt"
printf 'A file that was deleted\n%.0s' $(seq 1 50) > "$scratch/gone.txt"
mcopy -i "$image" "$scratch/harbour.jpg" "$scratch/tower.png" ::/Photos/
mcopy -i "$image" "$scratch/notes.txt" "$scratch/gone.txt" ::/Documents/
mdel -i "$image" ::/Documents/gone.txt

QT_QUICK_BACKEND=software xvfb-run -a -s "-screen 0 1920x1080x24" \
  /usr/bin/python3 "$here/driver/shoot_pages.py" "$app" "$out" "$image"

# The shared components in the harness window.
export XDG_CONFIG_HOME=$scratch XDG_DATA_HOME=$scratch XDG_CACHE_HOME=$scratch
for language in zh_CN en_US; do
  for size in 1366x768 1000x700; do
    for contrast in 0 1; do
      suffix=""; [ "$contrast" = 1 ] && suffix="-contrast"
      file="$out/components-$language-$size$suffix.png"
      KORVEL_SHOT_LANGUAGE=$language KORVEL_SHOT_WIDTH=${size%x*} KORVEL_SHOT_HEIGHT=${size#*x} \
      KORVEL_SHOT_CONTRAST=$contrast KORVEL_SHOT_FILE=$file QT_QPA_PLATFORM=xcb \
        xvfb-run -a -s "-screen 0 1920x1080x24" "$runner" -input "$here/gallery" >"$scratch/log" 2>&1 \
        || { cat "$scratch/log" >&2; exit 1; }
      [ -s "$file" ] || { echo "no screenshot written: $file" >&2; exit 1; }
      echo "$file"
    done
  done
done
