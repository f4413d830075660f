// ReadFile: a found file's content from its data-location chain.
//
// Every byte handed back is the file's own: holes (sparse runs and the empty tails of compression
// units) read as zeros, bytes past the end of the runs read as zeros, and a run that cannot be
// read fails the call. NTFS-compressed data is read in compression units of 16 clusters: a unit
// whose clusters are all stored is raw data, a unit with stored clusters and a hole holds LZNT1
// data in its stored clusters, and a unit that is all hole is zeros.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "kx_device.h"
#include "kx_file_manager.h"
#include "kx_lznt1.h"

namespace {

struct Extent {
    u64 m_Vcn;    // first cluster within the file
    u64 m_Count;  // clusters
    u64 m_Lcn;    // first cluster on the device
    bool m_Hole;
};

bool Mul(u64 a, u64 b, u64& out) { return !__builtin_mul_overflow(a, b, &out); }
bool Add(u64 a, u64 b, u64& out) { return !__builtin_add_overflow(a, b, &out); }

}  // namespace

bool BFileManager::HolesAreZero(const BFileInfor* record)
{
    // On NTFS a run without a cluster (first cluster 0) is a hole; cluster 0 is the boot sector
    // and never holds file data. Elsewhere cluster 0 is an ordinary address.
    if (record->m_Attributes & (BFA_SPARSE | BFA_COMPRESSED))
        return true;
    return m_Device && m_Device->GetFileSystemType() == BFS_NTFS;
}

bool BFileManager::ReadFile(void* id, u64 offset, u8* buffer, u32 length)
{
    BFileInfor* record = AsRecord(id);
    if (!record || !m_Device || !record->m_RunList)
        return false;
    const u32 cluster = m_Device->GetClusterSize();
    if (!cluster || (length && !buffer))
        return false;
    const KXRunList* first = record->m_RunList;
    if (first->m_Type == RUN_NORMAL) {
        if (record->m_Attributes & BFA_COMPRESSED)
            return ReadCompressed(record, offset, buffer, length, cluster);
        return ReadPlain(record, offset, buffer, length, cluster);
    }
    // Resident data is never compressed, also in a folder marked compressed.
    if (first->m_Type == RUN_RESIDENT) {
        const u8* bytes = nullptr;
        u16 size = 0;
        if (!first->GetResident(bytes, size))
            return false;
        // The window [offset, offset + length) of the resident bytes; the rest of it is zeros.
        const u32 n = offset >= size ? 0 : u32(std::min<u64>(length, size - offset));
        if (n)
            std::memcpy(buffer, bytes + offset, n);
        if (length > n)
            std::memset(buffer + n, 0, length - n);
        return true;
    }
    return false;  // an unknown kind of run: nothing trustworthy to return
}

bool BFileManager::ReadPlain(BFileInfor* record, u64 offset, u8* buffer, u32 length, u32 cluster)
{
    u64 end = 0;
    if (offset % cluster || length % cluster || !Add(offset, length, end))
        return false;
    const bool holes = HolesAreZero(record);
    u64 position = 0;
    u64 cursor = offset;
    u8* out = buffer;
    u32 remaining = length;
    for (const KXRunList* node = record->m_RunList; node && remaining; node = node->m_Next) {
        u64 firstCluster = 0, count = 0, runBytes = 0, runEnd = 0;
        if (!node->GetNormal(firstCluster, count) || !Mul(count, cluster, runBytes) ||
            !Add(position, runBytes, runEnd))
            return false;
        if (cursor < runEnd) {
            const u32 n = u32(std::min<u64>(remaining, runEnd - cursor));
            if (holes && firstCluster == 0) {
                std::memset(out, 0, n);
            } else {
                u64 device = 0;
                if (!Mul(firstCluster, cluster, device) || !Add(device, cursor - position, device) ||
                    !m_Device->ReadEx(device, out, n))
                    return false;
            }
            out += n;
            cursor += n;
            remaining -= n;
        }
        position = runEnd;
    }
    if (remaining)
        std::memset(out, 0, remaining);  // past the end of the runs
    return true;
}

bool BFileManager::ReadCompressed(BFileInfor* record, u64 offset, u8* buffer, u32 length, u32 cluster)
{
    u64 end = 0;
    if (cluster > kMaxCompressedClusterSize || offset % cluster || length % cluster || !Add(offset, length, end))
        return false;
    if (!length)
        return true;

    std::vector<Extent> extents;
    u64 vcn = 0;
    for (const KXRunList* node = record->m_RunList; node; node = node->m_Next) {
        u64 firstCluster = 0, count = 0, bytes = 0;
        if (!node->GetNormal(firstCluster, count) || !Mul(count, cluster, bytes))
            return false;
        if (!count)
            continue;
        extents.push_back({vcn, count, firstCluster, firstCluster == 0});
        if (!Add(vcn, count, vcn))
            return false;
    }
    const u64 totalClusters = vcn;
    const u64 startCluster = offset / cluster;
    const u64 endCluster = startCluster + length / cluster;
    constexpr u64 kUnit = kCompressionUnitClusters;
    const size_t unitBytes = size_t(kUnit) * cluster;

    std::unique_ptr<u8[]> stored;
    std::unique_ptr<u8[]> expanded;

    // Index of the extent holding cluster v (v < totalClusters).
    auto extentAt = [&](u64 v) {
        auto it = std::upper_bound(extents.begin(), extents.end(), v,
                                   [](u64 x, const Extent& e) { return x < e.m_Vcn; });
        return size_t(it - extents.begin()) - 1;
    };
    auto at = [&](u64 v) { return buffer + (v - startCluster) * cluster; };

    for (u64 unitStart = startCluster / kUnit * kUnit; unitStart < endCluster; unitStart += kUnit) {
        const u64 wantStart = std::max(unitStart, startCluster);
        const u64 wantEnd = std::min(unitStart + kUnit, endCluster);
        if (unitStart >= totalClusters) {
            std::memset(at(wantStart), 0, (endCluster - wantStart) * cluster);
            break;
        }
        const u64 unitEnd = std::min(unitStart + kUnit, totalClusters);

        u64 dataClusters = 0;
        bool hole = false;
        for (size_t i = extentAt(unitStart); i < extents.size() && extents[i].m_Vcn < unitEnd; ++i) {
            const Extent& e = extents[i];
            const u64 n = std::min(unitEnd, e.m_Vcn + e.m_Count) - std::max(unitStart, e.m_Vcn);
            if (e.m_Hole)
                hole = true;
            else
                dataClusters += n;
        }

        if (dataClusters == 0) {
            std::memset(at(wantStart), 0, (wantEnd - wantStart) * cluster);
            continue;
        }
        if (!hole) {
            // Stored uncompressed: read just the wanted clusters.
            const u64 readEnd = std::min(wantEnd, unitEnd);
            for (u64 v = wantStart; v < readEnd;) {
                const Extent& e = extents[extentAt(v)];
                const u64 n = std::min(readEnd, e.m_Vcn + e.m_Count) - v;
                u64 lcn = 0, device = 0;
                if (!Add(e.m_Lcn, v - e.m_Vcn, lcn) || !Mul(lcn, cluster, device) ||
                    !m_Device->ReadEx(device, at(v), u32(n * cluster)))
                    return false;
                v += n;
            }
            if (wantEnd > readEnd)
                std::memset(at(readEnd), 0, (wantEnd - readEnd) * cluster);
            continue;
        }

        // Compressed: the unit's stored clusters, in file order, hold its LZNT1 data. Both buffers
        // are one unit long, whatever the run lengths say.
        if (!stored) {
            stored.reset(new (std::nothrow) u8[unitBytes]);
            expanded.reset(new (std::nothrow) u8[unitBytes]);
            if (!stored || !expanded)
                return false;
        }
        u64 filled = 0;
        for (size_t i = extentAt(unitStart); i < extents.size() && extents[i].m_Vcn < unitEnd; ++i) {
            const Extent& e = extents[i];
            if (e.m_Hole)
                continue;
            const u64 from = std::max(unitStart, e.m_Vcn);
            const u64 n = std::min(unitEnd, e.m_Vcn + e.m_Count) - from;
            u64 lcn = 0, device = 0;
            if (!Add(e.m_Lcn, from - e.m_Vcn, lcn) || !Mul(lcn, cluster, device) ||
                !m_Device->ReadEx(device, stored.get() + filled * cluster, u32(n * cluster)))
                return false;
            filled += n;
        }
        std::memset(expanded.get(), 0, unitBytes);
        if (ntfs_decompress(expanded.get(), u32(unitBytes), stored.get(), u32(filled * cluster)) != 0)
            return false;
        std::memcpy(at(wantStart), expanded.get() + (wantStart - unitStart) * cluster, (wantEnd - wantStart) * cluster);
    }
    return true;
}
