#!/usr/bin/env bash
# Signature scan against PhotoRec on one page-cached image of at least 2 GiB with planted files.
#
#   bench/carving_bench.sh [ENGINE_BENCH] [SAMPLES_DIR] [IMAGE] [SIZE_MIB] [COPIES]
#
# ENGINE_BENCH defaults to build/release/bench/engine_bench (use a build without sanitizers).
# SAMPLES_DIR holds real files of many types (tests/fixtures/make_carving.sh makes carving-samples/).
# The image (default ${TMPDIR:-/tmp}/korvel_carving_bench.img, SIZE_MIB 2100) is random filler with
# COPIES (default 40) copies of every sample of the shared types planted at random sectors, and is kept
# for the next run with its plan (IMAGE.plan). Both tools look for the same types over the whole space.
# Prints, for each tool: planted files found whole (a file that starts at the planted sector and begins
# with all planted bytes), outputs that match no planted file (junk), seconds and MB/s, then the
# ratios. Nothing is asserted.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bench="${1:-$here/build/release/bench/engine_bench}"
samples="${2:-$here/build/test/fixtures/carving-samples}"
image="${3:-${TMPDIR:-/tmp}/korvel_carving_bench.img}"
size_mib="${4:-2100}"
copies="${5:-40}"
[[ -x "$bench" ]] || { echo "carving_bench: no engine_bench at $bench" >&2; exit 2; }
[[ -d "$samples" ]] || { echo "carving_bench: no samples in $samples" >&2; exit 2; }
command -v photorec >/dev/null || { echo "carving_bench: photorec (package testdisk) missing" >&2; exit 2; }

# Shared types: the samples both tools look for, as the engine's type names and PhotoRec's families.
samples_used="jfif.jpg exif.jpg rgba.png v3.bmp v5.bmp pic.gif pic.tif pic.psd letter.doc sheet.xls
  letter.docx sheet.xlsx slides.pptx tone.wav clip.avi tone.mp3 tone.flac tone.ogg clip.mov clip.mp4
  clip.3gp tone.m4a clip.mpg clip.flv clip.wmv tone.wma"
engine_types="jpg,JPG,png,bmp,gif,tif,psd,doc,xls,max,vsd,ppt,xlsx,pptx,docx,wav,avi,mp3,flac,ogg,mov,MOV,mp4,3gp,m4a,m4r,mpg,vob,flv,wmv,wma"
photorec_types="jpg png bmp gif tif psd doc zip riff mp3 flac ogg mov mpg flv asf"

work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-carving-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

want=$((size_mib * 1024 * 1024))
if [[ ! -f "$image" || ! -f "$image.plan" || "$(stat -c %s "$image")" -ne "$want" ]]; then
  echo "carving_bench: writing $image" >&2
  python3 - "$samples" "$image" "$want" "$copies" $samples_used <<'PY'
import os, random, sys
samples, image, size, copies, names = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5:]
rng = random.Random(4242)
data = {n: open(os.path.join(samples, n), "rb").read() for n in names if os.path.exists(os.path.join(samples, n))}
with open(image, "wb") as f:
    block = 64 << 20
    left = size
    while left:
        n = min(block, left)
        f.write(os.urandom(n))
        left -= n
sectors = size // 512
jobs = [n for n in data for _ in range(copies)]
rng.shuffle(jobs)
# Files go into slots spread over the image, each starting at a random sector inside its slot.
slot = sectors // (len(jobs) + 1)
plan = []
with open(image, "r+b") as f:
    for i, n in enumerate(jobs):
        need = (len(data[n]) + 511) // 512
        start = (i + 1) * slot + rng.randrange(0, max(1, slot - need - 8))
        f.seek(start * 512)
        f.write(data[n])
        plan.append((start, n))
with open(image + ".plan", "w") as p:
    for start, n in plan:
        p.write("%d\t%s\n" % (start, n))
PY
fi

cat "$image" > /dev/null  # page cache

# Engine: its data folder with the built-in tables.
mkdir -p "$work/engine/Data"
cp "$here/resources/config/Feature.txt" "$here/resources/config/DeepConfig.txt" "$work/engine/Data/"
s=$(date +%s.%N)
(cd "$work/engine" && "$bench" "$image" 4 --types "$engine_types" > "$work/engine.tsv" 2> "$work/engine.err")
e=$(date +%s.%N)
engine_t=$(echo "$e - $s" | bc -l)

# PhotoRec: whole space, no partition table, the shared families only.
opts="partition_none,options,fileopt,everything,disable"
for t in $photorec_types; do opts="$opts,$t,enable"; done
opts="$opts,wholespace,search"
s=$(date +%s.%N)
(cd "$work" && photorec /d "$work/pr" /cmd "$image" "$opts" > "$work/photorec.out" 2>&1) || true
e=$(date +%s.%N)
photorec_t=$(echo "$e - $s" | bc -l)

python3 - "$image" "$samples" "$work" "$engine_t" "$photorec_t" <<'PY'
import glob, os, re, sys
image, samples, work, et, pt = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]), float(sys.argv[5])
size = os.path.getsize(image)
plan = {}
for line in open(image + ".plan"):
    start, name = line.split()
    plan[int(start)] = name
data = {n: open(os.path.join(samples, n), "rb").read() for n in set(plan.values())}
# Engine: a file record whose first run starts at a planted sector and holds at least the planted size
# (the run is contiguous from there, so its bytes begin with the planted bytes).
found_e, junk_e, outputs_e = 0, 0, 0
for row in open(os.path.join(work, "engine.tsv")):
    f = row.rstrip("\n").split("\t")
    if len(f) < 8 or f[5] != "10" or f[6] in ("-", "runs"):
        continue
    outputs_e += 1
    start = int(f[6].split(";")[0].split(":")[0])
    if start in plan and int(f[4]) >= len(data[plan[start]]):
        found_e += 1
    elif start not in plan:
        junk_e += 1
# PhotoRec: f<sector>.<ext> files; found when it starts at a planted sector with all planted bytes.
found_p, junk_p, outputs_p = 0, 0, 0
for path in glob.glob(os.path.join(work, "pr.*", "f*")):
    m = re.match(r"f(\d+)", os.path.basename(path))
    if not m:
        continue
    outputs_p += 1
    start = int(m.group(1))
    if start in plan:
        want = data[plan[start]]
        with open(path, "rb") as fh:
            if fh.read(len(want)) == want:
                found_p += 1
    else:
        junk_p += 1
n = len(plan)
mb = size / 1e6
print("image_bytes=%d planted=%d" % (size, n))
print("engine:   found=%d/%d junk=%d outputs=%d seconds=%.2f MBps=%.0f" % (found_e, n, junk_e, outputs_e, et, mb / et))
print("photorec: found=%d/%d junk=%d outputs=%d seconds=%.2f MBps=%.0f" % (found_p, n, junk_p, outputs_p, pt, mb / pt))
print("ratios: found engine/photorec=%.2f junk engine/photorec=%s speed engine/photorec=%.2f" % (
    found_e / max(found_p, 1), ("%.2f" % (junk_e / junk_p)) if junk_p else ("0 vs 0" if not junk_e else "inf"), pt / et))
PY
tail -n 1 "$work/engine.err" >&2
