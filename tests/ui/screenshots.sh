#!/usr/bin/env bash
# Writes screenshots of the window to OUTDIR, for review by eye (never compared pixel by pixel), named
# <page>-<language>-<width>x<height>[-contrast].png, at 1366x768 and 1000x700, in zh_CN and en_US, in
# normal and high contrast.
#
# usage: tests/ui/screenshots.sh OUTDIR [BUILD_DIR]   (BUILD_DIR defaults to build/test)
#
# Until the application's window joins the build, the page is "components": the shared pieces in the
# test harness window. The harness runs under Xvfb like the application will.
set -euo pipefail
out=${1:?usage: screenshots.sh OUTDIR [BUILD_DIR]}
here=$(cd "$(dirname "$0")" && pwd)
build=${2:-$here/../../build/test}
runner=$build/tests/ui/ui_qml_tests
[ -x "$runner" ] || { echo "build the target ui_qml_tests first ($runner)" >&2; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)

export XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
XDG_CONFIG_HOME=$scratch XDG_DATA_HOME=$scratch XDG_CACHE_HOME=$scratch
export ASAN_OPTIONS=detect_leaks=0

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
