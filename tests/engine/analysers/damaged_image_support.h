// Scans of damaged images held in memory, for the tests of hostile input: every read the engine makes
// is watched (none may reach past the image's end), a scan that runs on past its time limit is stopped
// through its callback and reported as an overrun, and a scan that stops asking the callback at all is
// ended by a watchdog that names the case before it aborts, as a sanitizer report does, so a hang or a
// crash fails with the image and the mutant named rather than as a bare timeout.
//
// The time limit is a hang guard, never a speed check: callers give a generous multiple of the clean
// scan's time.
#pragma once

#include "fat_test_support.h"
#include "kx_deep.h"
#include "kx_recovery.h"
#include "memory_file.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(__has_include)
#if __has_include(<sanitizer/common_interface_defs.h>) && defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define KORVEL_HAVE_SANITIZER_CALLBACK 1
#endif
#endif

namespace korvel::test::damaged {

using ImageBytes = std::shared_ptr<std::vector<u8>>;
using Listing = std::multiset<std::string>;

// Reads that reached past the end of the watched bytes.
struct ReadWatch {
    u64 size = 0;
    u64 pastEnd = 0;
    u64 firstOffset = 0;  // the first such read
    u64 firstLength = 0;
};

// A MemoryFile whose clones share one ReadWatch, showing only the first `size` bytes (a mutant cut
// short is the same bytes seen shorter, without a copy of the image).
class WatchedFile final : public MemoryFile {
public:
    WatchedFile(ImageBytes bytes, std::shared_ptr<ReadWatch> watch, u64 size)
        : MemoryFile(bytes, false, BString(u"damaged.img")), m_Shared(std::move(bytes)), m_Watch(std::move(watch)),
          m_Size(std::min<u64>(size, m_Shared->size()))
    {
    }
    using MemoryFile::Read;
    u32 Read(char* buffer, u32 length, u64 offset) override
    {
        if (length != 0 && (offset >= m_Size || length > m_Size - offset)) {
            if (m_Watch->pastEnd++ == 0) {
                m_Watch->firstOffset = offset;
                m_Watch->firstLength = length;
            }
        }
        if (!buffer || length == 0 || offset >= m_Size)
            return 0;
        const u32 n = u32(std::min<u64>(length, m_Size - offset));
        std::memcpy(buffer, m_Shared->data() + offset, n);
        return n;
    }
    u64 Size() override { return m_Size; }
    u64 GetDeviceSize() override { return m_Size; }
    u64 GetVolumeSize() override { return m_Size; }
    IBFile* CreateObj() override { return new WatchedFile(m_Shared, m_Watch, m_Size); }

private:
    ImageBytes m_Shared;
    std::shared_ptr<ReadWatch> m_Watch;
    u64 m_Size;
};

// The case being run, for the watchdog and the sanitizer's last words.
inline std::string& CurrentCase()
{
    static std::string label;
    return label;
}

inline void PrintCurrentCase()
{
    std::fprintf(stderr, "\n*** while scanning: %s\n", CurrentCase().c_str());
}

// Aborts the process, naming the current case, when one scan does not end within its hard limit
// (a loop that never asks the callback cannot be stopped any other way). One per test.
class Watchdog {
public:
    Watchdog()
    {
#ifdef KORVEL_HAVE_SANITIZER_CALLBACK
        __sanitizer_set_death_callback(&PrintCurrentCase);
#endif
        m_Thread = std::thread([this] { Run(); });
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_Mutex);
            m_Quit = true;
        }
        m_Wake.notify_all();
        m_Thread.join();
#ifdef KORVEL_HAVE_SANITIZER_CALLBACK
        __sanitizer_set_death_callback(nullptr);
#endif
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void Arm(const std::string& label, double seconds)
    {
        std::lock_guard lock(m_Mutex);
        CurrentCase() = label;
        m_Deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                            std::chrono::duration<double>(seconds));
        m_Armed = true;
        m_Wake.notify_all();
    }
    void Disarm()
    {
        std::lock_guard lock(m_Mutex);
        m_Armed = false;
    }

private:
    void Run()
    {
        std::unique_lock lock(m_Mutex);
        while (!m_Quit) {
            if (!m_Armed) {
                m_Wake.wait(lock);
                continue;
            }
            if (m_Wake.wait_until(lock, m_Deadline) == std::cv_status::timeout && m_Armed && !m_Quit &&
                std::chrono::steady_clock::now() >= m_Deadline) {
                std::fprintf(stderr, "\n*** scan did not end and stopped asking whether to stop: %s\n",
                             CurrentCase().c_str());
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::chrono::steady_clock::time_point m_Deadline;
    bool m_Armed = false;
    bool m_Quit = false;
    std::thread m_Thread;
};

// A host that answers "stop" once the time limit has passed, and keeps the largest progress figures.
class LimitedHost final : public BICallback {
public:
    explicit LimitedHost(double limitSeconds)
        : m_Deadline(std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                            std::chrono::duration<double>(limitSeconds)))
    {
    }
    void Callback(IBDevice*, BCallbackType kind, void* argument) override
    {
        if (kind == CALLBACK_PROGRESS && argument) {
            const auto* p = static_cast<BScanProgress*>(argument);
            m_MaxTotal = std::max<u64>(m_MaxTotal, p->m_Total);
            m_MaxDone = std::max<u64>(m_MaxDone, p->m_Done);
        }
    }
    bool IsStop() override
    {
        if (!m_Overran && std::chrono::steady_clock::now() >= m_Deadline)
            m_Overran = true;
        return m_Overran;
    }
    bool Filter(void*) override { return false; }
    bool IsPause() override { return false; }

    bool m_Overran = false;
    u64 m_MaxTotal = 0;
    u64 m_MaxDone = 0;

private:
    std::chrono::steady_clock::time_point m_Deadline;
};

struct Outcome {
    bool opened = false;
    bool made = false;       // the factory made a scan object for this device
    bool overran = false;    // stopped by the time limit
    double seconds = 0;
    u64 deviceSize = 0;
    u32 fileSystem = 0;
    u64 maxProgressTotal = 0;
    u64 maxProgressDone = 0;
    ReadWatch reads;
    Listing listing;         // "device|path|size|attributes" of every record of every catalogue
};

// Every record of the device tree, children and the signature scan's "Deep" child included.
inline Listing ListTree(KXDevice* root)
{
    Listing out;
    std::vector<KXDevice*> pending{root};
    while (!pending.empty()) {
        KXDevice* d = pending.back();
        pending.pop_back();
        const std::string device = fat::Utf8(d->GetShowName());
        for (const fat::Found& f : fat::Walk(d->GetFileManager()))
            out.insert(device + "|" + f.path + "|" + std::to_string(f.record->m_Size) + "|" +
                       std::to_string(f.record->m_Attributes));
        for (IBDevice* c = d->GetChild(); c; c = c->GetBrother())
            if (auto* kx = dynamic_cast<KXDevice*>(c))
                pending.push_back(kx);
    }
    return out;
}

// The scan the factory makes for this device and type, except that a sweep is made with the same
// parsers and a buffer of sweepBytes, so that small images are not each swept with a 64 MiB buffer.
// The factory's choice depends only on the file system and the scan type; it is asked once per pair,
// on a device of its own opened on the same file (making parsers adds children to a device).
inline IBScan* MakeScan(IBFile* file, IBDevice* device, BICallback* host, BScanType type, u32 sweepBytes)
{
    struct Choice {
        bool sweep = false;
        BList<KXParserType> kinds;
    };
    static std::map<std::pair<u32, u32>, Choice> choices;
    const auto key = std::make_pair(u32(device->GetFileSystemType()), u32(type));
    auto it = choices.find(key);
    if (it == choices.end()) {
        Choice choice;
        fat::DevicePtr scratch(KXDevice::GetInstance(BDT_VOLUME_IMAGE));
        if (scratch->Open(file) && u32(scratch->GetFileSystemType()) == key.first) {
            IBScan* scan = KXRecovery::CreateScanObject(scratch.get(), host, type, BFS_UNKNOWN);
            if (auto* sweep = dynamic_cast<KXDeep*>(scan)) {
                choice.sweep = true;
                for (u32 kind : sweep->m_ParserType)
                    if (kind != PARSER_NONE)
                        choice.kinds.Add(static_cast<KXParserType>(kind));
            }
            if (scan)
                scan->Release();
        }
        it = choices.emplace(key, choice).first;
    }
    if (!it->second.sweep)
        return KXRecovery::CreateScanObject(device, host, type, BFS_UNKNOWN);
    auto* sweep = new KXDeep(device, host, sweepBytes);
    sweep->InitParser(it->second.kinds);
    return sweep;
}

// Opens the first `size` bytes (all by default) as the engine service opens an image file and runs
// one scan of that type on them.
inline Outcome RunScan(const ImageBytes& bytes, BScanType type, double limitSeconds, u32 sweepBytes = 1u << 20,
                       u64 size = ~u64(0))
{
    Outcome out;
    auto watch = std::make_shared<ReadWatch>();
    watch->size = std::min<u64>(size, bytes->size());
    WatchedFile file(bytes, watch, size);
    fat::DevicePtr device(KXDevice::GetInstance(BDT_VOLUME_IMAGE));
    const auto start = std::chrono::steady_clock::now();
    out.opened = device->Open(&file);
    if (out.opened) {
        out.deviceSize = device->GetSize();
        out.fileSystem = device->GetFileSystemType();
        LimitedHost host(limitSeconds);
        IBScan* scan = MakeScan(&file, device.get(), &host, type, sweepBytes);
        out.made = scan != nullptr;
        if (scan) {
            scan->Scan();
            scan->Release();
        }
        out.overran = host.m_Overran;
        out.maxProgressTotal = host.m_MaxTotal;
        out.maxProgressDone = host.m_MaxDone;
        out.listing = ListTree(device.get());
    }
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.reads = *watch;
    return out;
}

inline ImageBytes LoadImage(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return nullptr;
    auto bytes = std::make_shared<std::vector<u8>>();
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        std::rewind(f);
        if (size > 0) {
            bytes->resize(size_t(size));
            if (std::fread(bytes->data(), 1, bytes->size(), f) != bytes->size())
                bytes.reset();
        }
    }
    std::fclose(f);
    return bytes;
}

inline constexpr BScanType kScanTypes[] = {BST_DELETED, BST_FULL, BST_REBUILD, BST_RAW};

}  // namespace korvel::test::damaged
