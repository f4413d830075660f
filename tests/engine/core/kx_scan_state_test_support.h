// Shared by the checkpoint-stream tests: saving into and loading from memory, and a complete textual
// description of a device tree (geometry, every record with its runs, and the bytes ReadFile gives) so
// that a loaded tree can be compared with the one it was saved from.
#pragma once

#include "kx_device.h"
#include "kx_file_manager.h"
#include "kx_scan_state.h"
#include "memory_file.h"
#include "sha256.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace scan_state_test {

struct DeviceDeleter {
    void operator()(IBDevice* d) const {
        if (d) d->Release();
    }
};
using DevicePtr = std::unique_ptr<KXDevice, DeviceDeleter>;

inline std::string Err() { return KXScanState::LastError(); }

inline std::string Utf8(BString s) { return std::string(s.ToStr()); }

// Saves the tree into a fresh in-memory stream; empty bytes (and a test failure) when it fails.
inline std::vector<u8> SaveBytes(KXDevice* root) {
    korvel::test::MemoryFile stream(std::vector<u8>{}, true, u"state.bin");
    if (!KXScanState::Save(root, &stream)) {
        ADD_FAILURE() << "save failed: " << Err();
        return {};
    }
    return stream.Bytes();
}

// Loads bytes over source through a closed read-only stream (Load opens it).
inline DevicePtr LoadBytes(const std::vector<u8>& bytes, KXDevice* source) {
    korvel::test::MemoryFile stream(bytes, false, u"state.bin");
    return DevicePtr(KXScanState::Load(&stream, source));
}

inline std::string Runs(const KXRunList* run) {
    std::string out;
    for (; run; run = run->m_Next) {
        u64 first = 0, count = 0;
        const u8* bytes = nullptr;
        u16 length = 0;
        if (run->GetNormal(first, count))
            out += std::to_string(first) + ":" + std::to_string(count) + ";";
        else if (run->GetResident(bytes, length))
            out += "R" + std::string(reinterpret_cast<const char*>(bytes), length) + ";";
        else
            out += "?;";
    }
    return out;
}

// SHA-256 of the file's bytes as ReadFile gives them (cluster-aligned reads), "!" when a read fails.
inline std::string ContentHash(BFileManager* manager, BFileInfor* record) {
    const u32 cluster = manager->GetDevice()->GetClusterSize();
    if (!cluster) return "!";
    const u64 chunk = std::max<u64>(cluster, (u64(1) << 20) / cluster * cluster);
    std::vector<u8> buffer(chunk);
    korvel::test::Sha256 sha;
    for (u64 offset = 0; offset < record->m_Size; offset += chunk) {
        const u64 want = std::min<u64>(chunk, record->m_Size - offset);
        const u64 aligned = (want + cluster - 1) / cluster * cluster;
        if (!manager->ReadFile(record, offset, buffer.data(), u32(aligned))) return "!";
        sha.update(buffer.data(), size_t(want));
    }
    return sha.finishHex();
}

// One line per device and per record, breadth-first; with content, file hashes through ReadFile.
inline std::vector<std::string> Describe(IBDevice* root, bool content = true) {
    std::vector<std::string> lines;
    std::deque<IBDevice*> devices{root};
    while (!devices.empty()) {
        auto* d = static_cast<KXDevice*>(devices.front());
        devices.pop_front();
        for (IBDevice* c = d->GetChild(); c; c = c->GetBrother()) devices.push_back(c);
        lines.push_back("device " + Utf8(d->GetShowName()) + " label=" + Utf8(d->GetVolumeLabel()) +
                        " size=" + std::to_string(d->GetSize()) + " start=" + std::to_string(d->GetStart()) +
                        " end=" + std::to_string(d->GetEnd()) + " fco=" + std::to_string(d->GetFirstClusterOffset()) +
                        " cluster=" + std::to_string(d->GetClusterSize()) + " sector=" +
                        std::to_string(d->GetSectorSize()) + " rootc=" + std::to_string(d->m_RootCluster) +
                        " node=" + std::to_string(d->m_NodeSize) + " fs=" + std::to_string(d->GetFileSystemType()));
        BFileManager* manager = d->GetFileManager();
        void* rootId = nullptr;
        if (!manager->GetRoot(rootId)) continue;
        lines.push_back("catalogue rootid=" + std::to_string(manager->GetRootID()) + " npf=" +
                        (manager->GetNoParentFolder() ? Utf8(manager->GetFullFileName(manager->GetNoParentFolder()))
                                                      : std::string("-")));
        std::deque<BFileInfor*> queue{static_cast<BFileInfor*>(rootId)};
        while (!queue.empty()) {
            BFileInfor* r = queue.front();
            queue.pop_front();
            for (BFileInfor* c = r->m_Child; c; c = c->m_Brother) queue.push_back(c);
            std::string line = Utf8(manager->GetFullFileName(r)) + " size=" + std::to_string(r->m_Size) +
                               " id=" + std::to_string(r->m_ID) + " pid=" + std::to_string(r->m_ParentID) +
                               " attr=" + std::to_string(r->m_Attributes) + " t=" + std::to_string(r->m_CreateTime) +
                               "/" + std::to_string(r->m_ModifyTime) + " runs=" + Runs(r->m_RunList);
            if (content && BFileInfor::IsFile(r)) line += " sha=" + ContentHash(manager, r);
            lines.push_back(line);
        }
    }
    return lines;
}

}  // namespace scan_state_test
