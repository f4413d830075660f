// engine_bench: runs one engine scan over an image file or a device exactly as the application opens
// it, prints every catalogue record as TSV on stdout and the run's figures on stderr.
//
//   engine_bench IMAGE_OR_DEVICE SCANTYPE [--offset BYTES] [--types jpg,bmp,...] [--hash]
//                [--extract DIR] [--limit-seconds N] [--sweep-only] [--checkpoint FILE]
//                [--parsers ntfs,exfat,fat,signature]
//
// SCANTYPE is 1 (deleted), 2 (full), 3 (rebuild) or 4 (raw signature). An image file is added through
// the device list as kind 7 (the device decides disk or volume from its trailer or first sector); a
// block or character device is opened as a disk. --offset makes a volume child at that byte offset
// covering the rest of the source, with the geometry its boot sector gives.
// TSV columns: id, parent (catalogue ids), path (folder path, "/"-separated), name, size, attributes
// (hex), runs (start:count in clusters, ";"-separated; R:length for resident data), sha256 of the
// bytes ReadFile returns (with --hash; "-" otherwise, "!" when the read failed).
// --sweep-only measures the sweep itself: a signature-type sweep (the scan type is ignored) with no
// parser at all, so only reading and buffer handling are timed. --parsers LIST: a sweep with just the
// listed parsers, in that order (the scan type is ignored), to time one parser's share of a sweep.
// --checkpoint FILE: after the scan the source's device tree is saved to FILE as a checkpoint stream,
// the stream is checked against a freshly opened device of the same source and loaded over it, and
// the listing comes from the loaded catalogues (so it can be compared with a direct listing); a
// "checkpoint:" line on stderr gives the stream size and the save and load times.
// Last stderr line: bytes=... seconds=... MBps=... records=... peak_rss_MiB=...
#include "kx_deep.h"
#include "kx_device.h"
#include "kx_device_enum.h"
#include "kx_file.h"
#include "kx_file_manager.h"
#include "kx_recovery.h"
#include "kx_scan_state.h"
#include "kx_volume_recognition.h"
#include "sha256.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double PeakRssMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;  // kB
    return 0;
}

class BenchHost final : public BICallback {
public:
    explicit BenchHost(double limitSeconds) : m_Start(Clock::now()), m_Limit(limitSeconds) {}
    void Callback(IBDevice*, BCallbackType kind, void*) override {
        if (kind == CALLBACK_FILE)
            ++m_Files;
    }
    bool IsStop() override {
        if (m_Limit > 0 && std::chrono::duration<double>(Clock::now() - m_Start).count() >= m_Limit)
            m_Stopped = true;
        return m_Stopped;
    }
    bool Filter(void*) override { return false; }
    bool IsPause() override { return false; }

    u64 m_Files = 0;
    bool m_Stopped = false;

private:
    Clock::time_point m_Start;
    double m_Limit;
};

std::string Utf8(BString s) { return s.ToStr(); }

// Tabs and line breaks inside names would break the TSV; they are shown escaped.
std::string Field(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

std::string Runs(const KXRunList* run) {
    std::string out;
    for (; run; run = run->m_Next) {
        if (!out.empty())
            out += ';';
        u64 first = 0, count = 0;
        const u8* bytes = nullptr;
        u16 length = 0;
        if (run->GetNormal(first, count))
            out += std::to_string(first) + ":" + std::to_string(count);
        else if (run->GetResident(bytes, length))
            out += "R:" + std::to_string(length);
        else
            out += "?";
    }
    return out.empty() ? "-" : out;
}

// Reads the whole file through the catalogue in cluster-aligned chunks, handing each piece to sink.
template <class Sink>
bool ReadWhole(BFileManager* manager, BFileInfor* record, Sink&& sink) {
    IBDevice* device = manager->GetDevice();
    const u32 cluster = device ? device->GetClusterSize() : 0;
    if (cluster == 0)
        return false;
    const u64 chunk = std::max<u64>(cluster, (u64(4) << 20) / cluster * cluster);
    std::vector<u8> buffer(chunk);
    for (u64 offset = 0; offset < record->m_Size; offset += chunk) {
        const u64 want = std::min<u64>(chunk, record->m_Size - offset);
        const u64 aligned = (want + cluster - 1) / cluster * cluster;
        if (!manager->ReadFile(record, offset, buffer.data(), u32(aligned)))
            return false;
        sink(buffer.data(), size_t(want));
    }
    return true;
}

std::string Extension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return "bin";
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c == '/' || c == '\\')
            c = '_';
    return ext;
}

struct Options {
    std::string source;
    int scanType = 0;
    u64 offset = 0;
    bool hasOffset = false;
    std::string types;
    bool hash = false;
    std::string extract;
    double limitSeconds = 0;
    bool sweepOnly = false;
    std::string parsers;  // --parsers: a sweep with just these parsers (ntfs, exfat, fat, signature)
    std::string checkpoint;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: engine_bench IMAGE_OR_DEVICE SCANTYPE(1-4) [--offset BYTES] [--types jpg,bmp,...] "
                 "[--hash] [--extract DIR] [--limit-seconds N] [--sweep-only] [--checkpoint FILE] "
                 "[--parsers ntfs,exfat,fat,signature]\n");
    return 2;
}

// Options follow IMAGE_OR_DEVICE SCANTYPE; anything unknown or out of place is refused with the usage.
bool Parse(int argc, char** argv, Options& o) {
    if (argc < 3 || std::strncmp(argv[1], "--", 2) == 0 || std::strncmp(argv[2], "--", 2) == 0)
        return false;
    char* end = nullptr;
    const long type = std::strtol(argv[2], &end, 10);
    if (!*argv[2] || *end)
        return false;
    o.source = argv[1];
    o.scanType = int(type);
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--offset") {
            const char* v = next();
            if (!v)
                return false;
            o.offset = std::strtoull(v, nullptr, 0);
            o.hasOffset = true;
        } else if (a == "--types") {
            const char* v = next();
            if (!v)
                return false;
            o.types = v;
        } else if (a == "--checkpoint") {
            const char* v = next();
            if (!v)
                return false;
            o.checkpoint = v;
        } else if (a == "--sweep-only") {
            o.sweepOnly = true;
        } else if (a == "--parsers") {
            const char* v = next();
            if (!v)
                return false;
            o.parsers = v;
        } else if (a == "--hash") {
            o.hash = true;
        } else if (a == "--extract") {
            const char* v = next();
            if (!v)
                return false;
            o.extract = v;
        } else if (a == "--limit-seconds") {
            const char* v = next();
            if (!v)
                return false;
            o.limitSeconds = std::strtod(v, nullptr);
        } else {
            return false;
        }
    }
    for (size_t start = 0; !o.parsers.empty() && start <= o.parsers.size();) {
        const size_t comma = std::min(o.parsers.find(',', start), o.parsers.size());
        const std::string name = o.parsers.substr(start, comma - start);
        if (name != "ntfs" && name != "exfat" && name != "fat" && name != "signature")
            return false;
        start = comma + 1;
    }
    return o.scanType >= 1 && o.scanType <= 4;
}

// A volume child of parent at offset, up to the parent's end, with the geometry of its boot sector
// (one sector per cluster and no file system when none is recognised).
IBDevice* MakeOffsetChild(IBDevice* parent, u64 offset) {
    const u32 sectorSize = parent->GetSectorSize();
    KXProbeResult probe;
    BFileSystemType fs = BFS_UNKNOWN;
    auto read = [&](u64 at, u8* buffer, u32 length) {
        return at <= ~u64(0) - offset && parent->Read(offset + at, buffer, length, true);
    };
    u32 clusterSize = sectorSize;
    u64 firstClusterOffset = 0;
    if (KXRecogniseVolume(read, sectorSize, probe, fs)) {
        clusterSize = probe.m_ClusterSize;
        firstClusterOffset = probe.m_FirstClusterOffset;
    }
    return parent->CreateChild(offset, parent->GetSize(), clusterSize, firstClusterOffset, fs);
}

// Saves root's tree to o.checkpoint, opens the source afresh, checks the stream against it and loads
// it over it. Returns the loaded counterpart of device (same child positions under the root), or null
// after printing why. fresh and loaded receive what the caller must release.
IBDevice* RoundTrip(const Options& o, IBDevice* root, IBDevice* device, KXDevice*& fresh, IBDevice*& loaded) {
    std::error_code ec;
    std::filesystem::remove(o.checkpoint, ec);  // a checkpoint is only written into an empty stream
    const auto saveStart = Clock::now();
    BFile out(BString(o.checkpoint.c_str()));
    const bool saved = root->Save(&out);
    out.Close();
    const double saveSeconds = std::chrono::duration<double>(Clock::now() - saveStart).count();
    if (!saved) {
        std::fprintf(stderr, "engine_bench: checkpoint save failed: %s\n", KXScanState::LastError());
        return nullptr;
    }

    // The same source, opened the way the scan opened it, but as a device of its own.
    std::error_code kind;
    const bool isDevice =
        std::filesystem::is_block_file(o.source, kind) || std::filesystem::is_character_file(o.source, kind);
    BFile source(BString(o.source.c_str()));
    fresh = KXDevice::GetInstance(isDevice ? BDT_DISK : BDT_IMAGE);
    if (!fresh->Open(&source)) {
        std::fprintf(stderr, "engine_bench: cannot reopen %s for the checkpoint\n", o.source.c_str());
        return nullptr;
    }

    BFile in(BString(o.checkpoint.c_str()));
    in.Open(ACCESS_READ, BDT_UNKNOWN);
    const bool matches = KXScanState::MatchesSource(&in, fresh);
    if (!matches) {
        std::fprintf(stderr, "engine_bench: checkpoint does not match the source: %s\n", KXScanState::LastError());
        return nullptr;
    }
    in.Seek(0);
    const auto loadStart = Clock::now();
    loaded = KXScanState::Load(&in, fresh);
    const double loadSeconds = std::chrono::duration<double>(Clock::now() - loadStart).count();
    if (!loaded) {
        std::fprintf(stderr, "engine_bench: checkpoint load failed: %s\n", KXScanState::LastError());
        return nullptr;
    }
    std::fprintf(stderr, "checkpoint: bytes=%" PRIu64 " save_seconds=%.3f load_seconds=%.3f matches=yes\n", in.Size(),
                 saveSeconds, loadSeconds);

    // The scanned device's place under the root: child positions from the root down.
    std::vector<u32> path;
    for (IBDevice* d = device; d && d != root; d = d->GetParent()) {
        IBDevice* parent = d->GetParent();
        u32 position = 0;
        for (IBDevice* c = parent ? parent->GetChild() : nullptr; c && c != d; c = c->GetBrother())
            ++position;
        path.insert(path.begin(), position);
    }
    IBDevice* counterpart = loaded;
    for (u32 position : path) {
        IBDevice* c = counterpart ? counterpart->GetChild() : nullptr;
        for (u32 i = 0; c && i < position; ++i)
            c = c->GetBrother();
        counterpart = c;
    }
    if (!counterpart)
        std::fprintf(stderr, "engine_bench: the scanned device is missing from the loaded tree\n");
    return counterpart;
}

// Prints every catalogue of the device and of its descendants (found volumes, the "Deep" child);
// returns the number of records.
u64 PrintListing(IBDevice* device, const Options& o) {
    std::error_code ec;
    if (!o.extract.empty())
        std::filesystem::create_directories(o.extract, ec);
    std::printf("id\tparent\tpath\tname\tsize\tattributes\truns\tsha256\n");
    u64 records = 0;
    std::deque<IBDevice*> devices{device};
    while (!devices.empty()) {
        IBDevice* d = devices.front();
        devices.pop_front();
        for (IBDevice* c = d->GetChild(); c; c = c->GetBrother())
            devices.push_back(c);
        auto* kx = dynamic_cast<KXDevice*>(d);
        BFileManager* manager = kx ? kx->GetFileManager() : nullptr;
        void* rootId = nullptr;
        if (!manager || !manager->GetRoot(rootId))
            continue;
        std::vector<BFileInfor*> stack{static_cast<BFileInfor*>(rootId)};
        while (!stack.empty()) {
            BFileInfor* r = stack.back();
            stack.pop_back();
            for (BFileInfor* c = r->m_Child; c; c = c->m_Brother)
                stack.push_back(c);
            ++records;
            std::string path = Utf8(manager->GetShowPath(r, true));
            if (!path.empty() && path.back() == '/')
                path.pop_back();
            const std::string name = Utf8(r->m_Name);
            std::string digest = "-";
            const bool isFile = BFileInfor::IsFile(r);
            if (isFile && (o.hash || !o.extract.empty())) {
                korvel::test::Sha256 sha;
                std::FILE* out = nullptr;
                if (!o.extract.empty()) {
                    std::string base = o.extract + "/" + std::to_string(r->m_ID);
                    std::string target = base + "." + Extension(name);
                    for (int n = 1; std::filesystem::exists(target, ec); ++n)
                        target = base + "_" + std::to_string(n) + "." + Extension(name);
                    out = std::fopen(target.c_str(), "wb");
                }
                const bool read = ReadWhole(manager, r, [&](const u8* p, size_t n) {
                    if (o.hash)
                        sha.update(p, n);
                    if (out)
                        std::fwrite(p, 1, n, out);
                });
                if (out)
                    std::fclose(out);
                if (o.hash)
                    digest = read ? sha.finishHex() : "!";
            }
            std::printf("%" PRIu64 "\t%" PRId64 "\t%s\t%s\t%" PRIu64 "\t%x\t%s\t%s\n", r->m_ID, i64(r->m_ParentID),
                        Field(path).c_str(), Field(name).c_str(), r->m_Size, r->m_Attributes,
                        Runs(r->m_RunList).c_str(), digest.c_str());
        }
    }
    return records;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, o))
        return Usage();

    if (!o.types.empty()) {
        BList<BString> types;
        size_t start = 0;
        while (start <= o.types.size()) {
            const size_t comma = o.types.find(',', start);
            const std::string t = o.types.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!t.empty())
                types.Add(BString(t.c_str()));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        KXRecovery::SetScanFileType(&types);
    }

    std::error_code ec;
    const bool isDevice = std::filesystem::is_block_file(o.source, ec) || std::filesystem::is_character_file(o.source, ec);
    BFile* file = new BFile(BString(o.source.c_str()));
    IBDevice* root = nullptr;
    KXDevice* ownDevice = nullptr;
    if (isDevice) {
        ownDevice = KXDevice::GetInstance(BDT_DISK);
        if (ownDevice->Open(file))
            root = ownDevice;
    } else {
        root = KXRecovery::GetDeviceEnum()->AddDevice(file, BDT_IMAGE, false);
    }
    // The image device belongs to the device list; a device opened here is released with its children.
    auto finish = [&](int rc) {
        if (ownDevice)
            ownDevice->Release();
        file->Release();
        return rc;
    };
    if (!root) {
        std::fprintf(stderr, "engine_bench: cannot open %s as an engine device\n", o.source.c_str());
        return finish(1);
    }
    IBDevice* device = root;
    if (o.hasOffset) {
        device = MakeOffsetChild(root, o.offset);
        if (!device) {
            std::fprintf(stderr, "engine_bench: no volume child at offset %" PRIu64 "\n", o.offset);
            return finish(1);
        }
    }
    std::fprintf(stderr, "device: %s size=%" PRIu64 " sector=%u cluster=%u fs=%s\n", Utf8(device->GetShowName()).c_str(),
                 device->GetSize(), device->GetSectorSize(), device->GetClusterSize(),
                 Utf8(device->GetFileSystemName(BFS_UNKNOWN)).c_str());

    // A scan that carves finds nothing without its feature nodes; say so instead of reporting an empty
    // success (the engine reads "Data/Feature.txt" relative to the working folder).
    const bool carves = o.parsers.empty() ? !o.sweepOnly && KXRecovery::ScanCarves(BScanType(o.scanType))
                                          : ("," + o.parsers + ",").find(",signature,") != std::string::npos;
    if (carves && !KXRecovery::CanLoadFeatures()) {
        std::fprintf(stderr, "engine_bench: cannot load the feature nodes of Data/Feature.txt in %s; a scan that "
                             "carves by signature cannot run\n",
                     std::filesystem::current_path(ec).string().c_str());
        return finish(1);
    }

    BenchHost host(o.limitSeconds);
    IBScan* scan = nullptr;
    if (o.sweepOnly) {
        auto* sweep = new KXDeep(device, &host);
        sweep->m_ParserType[0] = PARSER_SIGNATURE;  // restart bookkeeping as for a signature sweep
        scan = sweep;
    } else if (!o.parsers.empty()) {
        // One parser's share of a rebuild sweep can be timed on its own this way.
        BList<KXParserType> kinds;
        size_t start = 0;
        while (start <= o.parsers.size()) {
            const size_t comma = std::min(o.parsers.find(',', start), o.parsers.size());
            const std::string name = o.parsers.substr(start, comma - start);
            if (name == "ntfs")
                kinds.Add(PARSER_NTFS);
            else if (name == "exfat")
                kinds.Add(PARSER_EXFAT);
            else if (name == "fat")
                kinds.Add(PARSER_FAT);
            else if (name == "signature")
                kinds.Add(PARSER_SIGNATURE);
            else
                return finish(Usage());
            start = comma + 1;
        }
        auto* sweep = new KXDeep(device, &host);
        sweep->InitParser(kinds);
        scan = sweep;
    } else {
        scan = KXRecovery::CreateScanObject(device, &host, BScanType(o.scanType), BFS_UNKNOWN);
    }
    if (!scan) {
        std::fprintf(stderr, "engine_bench: no scan object for scan type %d on this file system\n", o.scanType);
        return finish(1);
    }
    const auto start = Clock::now();
    const bool ok = scan->Scan();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    KXRecovery::DeleteScanObject(scan);
    if (!ok)
        std::fprintf(stderr, "engine_bench: the scan reported failure\n");
    if (host.m_Stopped)
        std::fprintf(stderr, "engine_bench: stopped after the time limit\n");

    IBDevice* listed = device;
    KXDevice* fresh = nullptr;
    IBDevice* loaded = nullptr;
    if (!o.checkpoint.empty() && !(listed = RoundTrip(o, root, device, fresh, loaded))) {
        if (loaded)
            loaded->Release();
        if (fresh)
            fresh->Release();
        return finish(1);
    }
    const u64 records = PrintListing(listed, o);
    if (loaded)
        loaded->Release();
    if (fresh)
        fresh->Release();
    std::fflush(stdout);

    const u64 bytes = device->GetSize();
    std::fprintf(stderr, "bytes=%" PRIu64 " seconds=%.3f MBps=%.1f records=%" PRIu64 " peak_rss_MiB=%.1f\n", bytes,
                 seconds, seconds > 0 ? double(bytes) / seconds / 1e6 : 0.0, records, PeakRssMiB());
    return finish(ok ? 0 : 1);
}
