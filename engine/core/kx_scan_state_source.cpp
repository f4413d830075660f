// The checkpoint stream's source fingerprint and header check (KXScanState::MatchesSource).
//
// The fingerprint hashes three 4 KiB samples of the raw source (start, middle, end, each aligned down
// to the sector size) with FNV-1a from an offset basis of our own, then folds in the size. A sample
// that cannot be read when saving is left out and its mask bit stays clear; the start must read.
#include "kx_scan_state_wire.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

namespace kx_scan_state {

namespace {

constexpr u64 kOffsetBasis = 0x6B6F7276656C5331ull;  // this stream's own basis
constexpr u64 kFnvPrime = 0x100000001B3ull;
constexpr u64 kSampleBytes = 4096;

}  // namespace

u64 Identity(IBFile* file, u64 start, u64 size, u64& mask, bool probe, u32 alignment) {
    Require(file != nullptr && size != 0 && start <= ~u64(0) - size);
    const u64 n = std::min(size, kSampleBytes);
    const u64 align = alignment ? alignment : 512;
    const u64 offsets[3] = {0, (size - n) / 2, size - n};
    std::vector<char> sample(static_cast<size_t>(n));
    u64 h = kOffsetBasis;
    if (probe) mask = 0;
    for (int i = 0; i < 3; ++i) {
        if (!probe && !(mask & (u64(1) << i))) continue;
        const u64 at = start + offsets[i] / align * align;
        const u32 got = file->Read(sample.data(), static_cast<u32>(n), at);
        if (got < n) {
            Require(probe && i != 0, kSampleUnreadable);
            continue;
        }
        if (probe) mask |= u64(1) << i;
        for (char c : sample) h = (h ^ static_cast<u8>(c)) * kFnvPrime;
    }
    return h ^ size;
}

int ReadHeader(WireReader& in, KXDevice* source, bool forLoad) {
    using A = KXScanState::DeviceAccess;
    char magic[8];
    in.Need(8);
    in.Bytes(magic, 8);
    int version = 0;
    if (std::memcmp(magic, kMagicV2, 8) == 0)
        version = 2;
    else if (std::memcmp(magic, kMagicV1, 8) == 0)
        version = 1;
    Require(version != 0, kBadVersion);
    in.SetVarint(version == 2);

    const u64 size = in.Number();
    Require(size == source->GetSize(), forLoad ? kSelectedSizeMismatch : kSizeMismatch);
    u64 mask = 7;
    u32 alignment = 512;
    if (version == 2) {
        mask = in.Number();
        Require(mask <= 7 && (mask & 1), kBadMask);
        alignment = A::SectorSize(source);
    }
    const u64 stored = in.Number();
    const u64 live = Identity(A::File(source), A::Start(source), source->GetSize(), mask, false, alignment);
    Require(live == stored, forLoad ? kSelectedFingerprintMismatch : kFingerprintMismatch);
    return version;
}

}  // namespace kx_scan_state

bool KXScanState::MatchesSource(IBFile* stream, KXDevice* source) {
    using namespace kx_scan_state;
    ClearLastError();
    try {
        Require(stream != nullptr && source != nullptr && stream->IsOpen());
        WireReader in(stream, false);
        ReadHeader(in, source, false);
        return true;
    } catch (const KXStateInvalid& e) {
        SetLastError(e.m_Message);
    } catch (...) {
        SetLastError("无法校验原始源");
    }
    return false;
}
