// Helpers shared by the NTFS analyser tests: opening an image as the application does, a host that
// records progress and can ask for a stop, and walking a catalogue by path.
#pragma once

#include "fixtures.h"
#include "kx_device.h"
#include "kx_file.h"
#include "kx_file_manager.h"
#include "memory_file.h"
#include "sha256.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace korvel::test::ntfs {

class Host final : public BICallback {
public:
    void Callback(IBDevice*, BCallbackType kind, void* argument) override {
        if (kind == CALLBACK_PROGRESS)
            progress.push_back(*static_cast<BScanProgress*>(argument));
        if (kind == CALLBACK_FILE)
            ++files;
    }
    bool IsStop() override { return stopAfter >= 0 && ++stopCalls > stopAfter; }
    bool Filter(void*) override { return false; }
    bool IsPause() override { return false; }

    std::vector<BScanProgress> progress;
    long files = 0;
    long stopAfter = -1;  // IsStop answers true after this many calls (-1: never)
    long stopCalls = 0;
};

// An image file (or bytes) opened as a device of kind BDT_IMAGE; released by the holder.
struct Device {
    KXDevice* device = nullptr;
    IBFile* file = nullptr;
    ~Device() {
        if (device)
            device->Release();
        if (file)
            file->Release();
    }
};

inline bool OpenImage(const std::string& path, Device& out) {
    out.file = new BFile(BString(path.c_str()), false);
    out.device = KXDevice::GetInstance(BDT_IMAGE);
    return out.device->Open(out.file);
}

inline bool OpenBytes(std::vector<u8> bytes, Device& out) {
    out.file = new MemoryFile(std::move(bytes));
    out.device = KXDevice::GetInstance(BDT_IMAGE);
    return out.device->Open(out.file);
}

inline std::vector<u8> ReadWholeFile(const std::string& path) {
    std::string text = runCommand("cat " + shellQuote(path));
    return std::vector<u8>(text.begin(), text.end());
}

// Every record under the root, by "/"-joined path below the root (the root's own name left out).
inline std::map<std::string, BFileInfor*> ByPath(BFileManager* manager) {
    std::map<std::string, BFileInfor*> out;
    void* root = nullptr;
    if (!manager || !manager->GetRoot(root))
        return out;
    std::vector<std::pair<BFileInfor*, std::string>> stack;
    for (BFileInfor* c = static_cast<BFileInfor*>(root)->m_Child; c; c = c->m_Brother)
        stack.push_back({c, ""});
    while (!stack.empty()) {
        auto [record, prefix] = stack.back();
        stack.pop_back();
        const std::string path = prefix + record->m_Name.ToStr();
        out.emplace(path, record);
        for (BFileInfor* c = record->m_Child; c; c = c->m_Brother)
            stack.push_back({c, path + "/"});
    }
    return out;
}

// The whole content through ReadFile in cluster-aligned pieces; false when a read fails.
inline bool ReadContent(BFileManager* manager, BFileInfor* record, std::string& out) {
    const u32 cluster = manager->GetDevice()->GetClusterSize();
    if (!cluster)
        return false;
    const u64 piece = u64(cluster) * 64;
    std::vector<u8> buffer(piece);
    out.clear();
    for (u64 offset = 0; offset < record->m_Size; offset += piece) {
        const u64 want = std::min<u64>(piece, record->m_Size - offset);
        const u64 aligned = (want + cluster - 1) / cluster * cluster;
        if (!manager->ReadFile(record, offset, buffer.data(), u32(aligned)))
            return false;
        out.append(reinterpret_cast<const char*>(buffer.data()), size_t(want));
    }
    return true;
}

}  // namespace korvel::test::ntfs
