#!/usr/bin/env bash
# Signature scan against PhotoRec on the same image, in the same run.
#
#   bench/carving_bench.sh [ENGINE_BENCH] [SAMPLES_DIR] [IMAGE] [SIZE_MIB] [COPIES]
#
# ENGINE_BENCH defaults to build/release/bench/engine_bench (use a build without sanitizers).
# SAMPLES_DIR holds real files of many types (tests/fixtures/make_carving.sh makes carving-samples/:
# MP4/MOV/3GP of several brands, AVI with MP3 audio, PNG of every colour type and bit depth, PDFs of
# several producers, JPEGs with Exif and thumbnails, and more).
# IMAGE: when IMAGE.manifest.tsv exists (a fixture such as carving_fat.img, the samples inside a
# re-formatted volume, or carving_documents.img with SAMPLES_DIR carving-documents/: ZIP-based documents
# and PDFs 1 to 10 MiB apart), its start_sector column is the plan and the image is used as it is. Otherwise
# the image (default ${TMPDIR:-/tmp}/korvel_carving_bench.img, SIZE_MIB 2100) is random filler with
# COPIES (default 40) copies of every sample of the shared types planted at random sectors, and is kept
# for the next run with its plan (IMAGE.plan). Both tools look for the same types over the whole space.
# Prints, for each tool: planted files found whole (an output that starts at the planted sector and
# whose first bytes are all the planted bytes), how many of those outputs are exactly the planted
# length (nothing carved past the file's end), planted files cut short (an output at the planted
# sector that ends before the planted bytes do), outputs that start at no planted sector (junk),
# seconds and MB/s, then the ratios. Nothing is asserted.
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
bench=$(realpath "$bench"); samples=$(realpath "$samples"); image=$(realpath -m "$image")

# Shared types: the samples both tools look for, as the engine's type names and PhotoRec's families.
samples_used="jfif.jpg exif.jpg exif-thumb.jpg rgba.png rgba16.png rgb8.png rgb16.png gray1.png gray8.png
  gray16.png grayalpha8.png grayalpha16.png palette4.png palette8.png py-gray2.png py-gray4.png
  py-palette1.png py-palette2.png v3.bmp v5.bmp pic.gif pic.tif pic.psd letter.doc sheet.xls
  letter.docx sheet.xlsx slides.pptx letter.pdf gs.pdf linearised.pdf tone.wav clip.avi mp3audio.avi
  tone.mp3 tone.flac tone.ogg clip.mov camera.mov clip.mp4 isom.mp4 brand-mp41.mp4 brand-mp42.mp4
  clip.3gp phone.3gp tone.m4a clip.mpg clip.flv clip.wmv tone.wma"
engine_types="jpg,JPG,jpf,png,bmp,gif,tif,psd,doc,xls,max,vsd,ppt,xlsx,pptx,docx,pdf,wav,avi,mp3,flac,ogg,mov,MOV,mp4,3gp,m4a,m4r,mpg,vob,flv,wmv,wma"
photorec_types="jpg png bmp gif tif psd doc zip pdf riff mp3 flac ogg mov mpg flv asf"

work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-carving-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

want=$((size_mib * 1024 * 1024))
if [[ -f "$image.manifest.tsv" ]]; then
  # A fixture image: its manifest says where every planted file starts (the samples keep their names).
  awk -F'\t' '$1 !~ /^#/ && $1 != "path" && $5 == "file" && $6 != "-" { n = $1; sub(/.*\//, "", n); print $6 "\t" n }' \
    "$image.manifest.tsv" > "$work/fixture.plan"
  plan_file="$work/fixture.plan"
elif [[ ! -f "$image" || ! -f "$image.plan" || "$(stat -c %s "$image")" -ne "$want" ]]; then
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
# Files never overlap: they follow each other with random gaps that share out the free space; files
# that no longer fit are left out (a planted file cut by the next one could not be found whole).
need = {n: (len(data[n]) + 511) // 512 for n in data}
free = max(0, sectors - 64 - sum(need[n] for n in jobs))
gap = 2 * free // (len(jobs) + 1)
plan = []
cursor = 64
with open(image, "r+b") as f:
    for n in jobs:
        start = cursor + rng.randrange(0, max(1, gap))
        if start + need[n] > sectors:
            break
        f.seek(start * 512)
        f.write(data[n])
        plan.append((start, n))
        cursor = start + need[n]
with open(image + ".plan", "w") as p:
    for start, n in plan:
        p.write("%d\t%s\n" % (start, n))
PY
fi
plan_file=${plan_file:-$image.plan}

cat "$image" > /dev/null  # page cache

# Engine: its data folder with the built-in tables.
mkdir -p "$work/engine/Data"
cp "$here/resources/config/Feature.txt" "$here/resources/config/DeepConfig.txt" "$work/engine/Data/"
s=$(date +%s.%N)
(cd "$work/engine" && "$bench" "$image" 4 --types "$engine_types" --extract "$work/engine-out" > "$work/engine.tsv" 2> "$work/engine.err")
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

python3 - "$image" "$samples" "$work" "$engine_t" "$photorec_t" "$plan_file" <<'PY'
import glob, os, re, sys
image, samples, work, et, pt, plan_path = sys.argv[1:7]
et, pt = float(et), float(pt)
size = os.path.getsize(image)
plan = {}
for line in open(plan_path):
    start, name = line.rstrip("\n").split("\t")
    if os.path.exists(os.path.join(samples, name)):
        plan[int(start)] = name
data = {n: open(os.path.join(samples, n), "rb").read() for n in set(plan.values())}

def judge(outputs):
    """outputs: {start sector: [paths]}. A planted file is found when an output at its sector begins
    with all its bytes, exact when such an output is also no longer than it, cut short when an output
    there is a prefix of it that ends early."""
    found = exact = short = junk = total = 0
    for start, paths in outputs.items():
        total += len(paths)
        if start not in plan:
            junk += len(paths)
            continue
        want = data[plan[start]]
        heads = []
        for p in paths:
            with open(p, "rb") as fh:
                heads.append(fh.read(len(want) + 1))
        if any(h[:len(want)] == want for h in heads):
            found += 1
            if any(h == want for h in heads):
                exact += 1
        elif any(want.startswith(h) and len(h) < len(want) for h in heads):
            short += 1
    return found, exact, short, junk, total

# Engine: the extracted outputs are named after their catalogue id; the listing gives each id's first
# sector (the first run's start on the signature device, in 512-byte sectors).
first = {}
for row in open(os.path.join(work, "engine.tsv")):
    f = row.rstrip("\n").split("\t")
    if len(f) < 8 or f[5] != "10" or not f[6][:1].isdigit():
        continue
    first[f[0]] = int(f[6].split(";")[0].split(":")[0])
engine_out = {}
for path in glob.glob(os.path.join(work, "engine-out", "*")):
    m = re.match(r"(\d+)", os.path.basename(path))
    if m and m.group(1) in first:
        engine_out.setdefault(first[m.group(1)], []).append(path)
# PhotoRec: f<sector>.<ext> files.
photorec_out = {}
for path in glob.glob(os.path.join(work, "pr.*", "f*")):
    m = re.match(r"f(\d+)", os.path.basename(path))
    if m:
        photorec_out.setdefault(int(m.group(1)), []).append(path)
fe, xe, se, je, oe = judge(engine_out)
fp, xp, sp, jp, op = judge(photorec_out)
n = len(plan)
mb = size / 1e6
print("image_bytes=%d planted=%d" % (size, n))
print("engine:   found=%d/%d exact_length=%d cut_short=%d junk=%d outputs=%d seconds=%.2f MBps=%.0f" % (fe, n, xe, se, je, oe, et, mb / et))
print("photorec: found=%d/%d exact_length=%d cut_short=%d junk=%d outputs=%d seconds=%.2f MBps=%.0f" % (fp, n, xp, sp, jp, op, pt, mb / pt))
print("ratios: found engine/photorec=%.2f junk engine/photorec=%s speed engine/photorec=%.2f" % (
    fe / max(fp, 1), ("%.2f" % (je / jp)) if jp else ("0 vs 0" if not je else "inf"), pt / et))
missed = sorted(set(plan[s] for s in plan if not judge({s: engine_out.get(s, [])})[0]))
if missed:
    print("engine missed or cut: " + " ".join(missed[:40]))
missed = sorted(set(plan[s] for s in plan if not judge({s: photorec_out.get(s, [])})[0]))
if missed:
    print("photorec missed or cut: " + " ".join(missed[:40]))
PY
tail -n 1 "$work/engine.err" >&2
