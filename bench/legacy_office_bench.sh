#!/usr/bin/env bash
# The document-preview converter on large legacy Office documents: wall time and peak resident memory
# of one converter run, with the runtime options the application uses, and the same without "-Xint"
# (compiled execution) for comparison. Best of three runs each; nothing is asserted. The application
# stops a converter after 15 s, so the -Xint figures are the ones that must stay below that.
#
#   bench/legacy_office_bench.sh [COMPONENT_DIR] [WORK_DIR]
#
# COMPONENT_DIR defaults to build/release/app/document-preview (any build's app/document-preview works).
# WORK_DIR defaults to ${TMPDIR:-/tmp}/korvel_legacy_office_bench; the documents are made there with
# LibreOffice when missing and kept for the next run: a ~1 MiB .doc of mixed Chinese and Latin
# paragraphs, a ~5 MiB .xls of one large sheet, a ~10 MiB .ppt of slides with pictures.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
component="$(realpath -m "${1:-$here/build/release/app/document-preview}")"
work="${2:-${TMPDIR:-/tmp}/korvel_legacy_office_bench}"
py=/usr/bin/python3

if [[ ! -f "$component/classes/com/korvel/preview/DocumentPreview.class" || ! -x "$component/jre/bin/java" ]]; then
    echo "legacy_office_bench: no document-preview component at $component (build korvel_document_preview)" >&2
    exit 2
fi
command -v soffice >/dev/null || { echo "legacy_office_bench: soffice missing" >&2; exit 2; }
mkdir -p "$work"

if [[ ! -f "$work/large.doc" || ! -f "$work/large.xls" || ! -f "$work/large.ppt" ]]; then
    echo "legacy_office_bench: making the documents in $work" >&2
    "$py" - "$work" <<'PY'
import base64, os, random, sys
from xml.sax.saxutils import escape

work = sys.argv[1]
rng = random.Random(16)
words = ["恢复", "文档", "数据", "磁盘", "分区", "Korvel", "legacy", "preview", "sector", "volume", "文件系统", "扫描"]

def sentence(n):
    return " ".join(rng.choice(words) for _ in range(n))

ns = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
      'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
      'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
      'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
      'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
      'xmlns:xlink="http://www.w3.org/1999/xlink" office:version="1.2"')

with open(os.path.join(work, "large.fodt"), "w", encoding="utf-8") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n<office:document %s office:mimetype="application/vnd.oasis.opendocument.text"><office:body><office:text>' % ns)
    for i in range(2400):
        f.write("<text:p>%d %s</text:p>" % (i, escape(sentence(40))))
    f.write("</office:text></office:body></office:document>\n")

with open(os.path.join(work, "large.fods"), "w", encoding="utf-8") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n<office:document %s office:mimetype="application/vnd.oasis.opendocument.spreadsheet"><office:body><office:spreadsheet><table:table table:name="Data">' % ns)
    for r in range(17500):
        f.write("<table:table-row>")
        for c in range(10):
            if c % 3 == 0:
                f.write('<table:table-cell office:value-type="string"><text:p>%s %d</text:p></table:table-cell>' % (escape(rng.choice(words)), rng.randrange(10**6)))
            else:
                v = rng.random() * 1e6
                f.write('<table:table-cell office:value-type="float" office:value="%.6f"><text:p>%.6f</text:p></table:table-cell>' % (v, v))
        f.write("</table:table-row>")
    f.write("</table:table></office:spreadsheet></office:body></office:document>\n")

# Pictures of noise do not compress, so twenty of ~480 KiB make a ~10 MiB presentation.
def noise_bmp(width, height):
    row = width * 3
    pad = (4 - row % 4) % 4
    data = bytearray()
    for _ in range(height):
        data += rng.randbytes(row) + b"\0" * pad
    header = b"BM" + (54 + len(data)).to_bytes(4, "little") + b"\0\0\0\0" + (54).to_bytes(4, "little")
    info = (40).to_bytes(4, "little") + width.to_bytes(4, "little") + height.to_bytes(4, "little") + \
        (1).to_bytes(2, "little") + (24).to_bytes(2, "little") + b"\0" * 24
    return header + info + bytes(data)

with open(os.path.join(work, "large.fodp"), "w", encoding="utf-8") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n<office:document %s office:mimetype="application/vnd.oasis.opendocument.presentation"><office:master-styles><style:master-page style:name="Default"/></office:master-styles><office:body><office:presentation>' % ns)
    for s in range(20):
        picture = base64.b64encode(noise_bmp(400, 400)).decode()
        f.write('<draw:page draw:name="p%d" draw:master-page-name="Default">' % s)
        f.write('<draw:frame svg:x="1cm" svg:y="1cm" svg:width="24cm" svg:height="3cm"><draw:text-box><text:p>%d %s</text:p></draw:text-box></draw:frame>' % (s + 1, escape(sentence(12))))
        f.write('<draw:frame svg:x="2cm" svg:y="5cm" svg:width="10cm" svg:height="10cm"><draw:image><office:binary-data>%s</office:binary-data></draw:image></draw:frame>' % picture)
        f.write("</draw:page>")
    f.write("</office:presentation></office:body></office:document>\n")
PY
    lo() { soffice -env:UserInstallation=file://$work/lo-profile --headless --norestore --convert-to "$@" --outdir "$work" >/dev/null 2>&1; }
    lo doc "$work/large.fodt"; lo xls "$work/large.fods"; lo ppt "$work/large.fodp"
fi

"$py" - "$component" "$work" <<'PY'
import os, struct, subprocess, sys, time

component, work = sys.argv[1], sys.argv[2]
flags = ["-Xint", "-Xms16m", "-Xmx256m", "-XX:ActiveProcessorCount=2", "-XX:-UsePerfData",
         "-XX:-HeapDumpOnOutOfMemoryError", "-XX:-CreateCoredumpOnCrash", "-Xshare:off",
         "-XX:ErrorFile=/dev/null", "-Djava.awt.headless=true", "-Dfile.encoding=UTF-8",
         "-cp", component + "/classes:" + component + "/lib/*", "com.korvel.preview.DocumentPreview"]

def measure(args, document):
    best = None
    for _ in range(3):
        # wait4 gives the resource use of exactly this child (peak resident set in KiB).
        with open(document, "rb") as f:
            data = f.read()
        start = time.monotonic()
        child = subprocess.Popen([component + "/jre/bin/java"] + args, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=component, env={})
        child.stdin.write(data)
        child.stdin.close()
        out = child.stdout.read()
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - start
        code = os.waitstatus_to_exitcode(status)
        pages = struct.unpack(">I", out[8:12])[0] if len(out) >= 12 and out[:4] == b"DPR1" else 0
        result = (wall, usage.ru_maxrss / 1024.0, usage.ru_utime + usage.ru_stime, code, pages, len(out))
        if best is None or result[0] < best[0]:
            best = result
    return best

print("%-10s %8s  %-9s %8s %9s %8s %5s %6s %10s" % ("document", "size", "runtime", "wall s", "peak MiB",
                                                     "cpu s", "exit", "pages", "output B"))
for name in ("large.doc", "large.xls", "large.ppt"):
    document = os.path.join(work, name)
    size = os.path.getsize(document)
    for label, args in (("-Xint", flags), ("compiled", flags[1:])):
        wall, rss, cpu, code, pages, length = measure(args, document)
        print("%-10s %7.1fM  %-9s %8.2f %9.1f %8.2f %5d %6d %10d" % (name, size / 1048576.0, label, wall, rss, cpu,
                                                                   code, pages, length))
PY
