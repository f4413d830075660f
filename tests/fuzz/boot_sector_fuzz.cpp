// Fuzz target for the boot-sector and volume-header checks: every parser of the recognition table gets
// the input as a structure of its own, and the whole table runs over the input as the first bytes of a
// volume read through devices of 512- and 4096-byte sectors (which moves the HFS+ header within a sector).
#include "kx_volume_recognition.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly `size` bytes, so any read past the input is caught by the sanitizer.
    const std::vector<u8> bytes(data, data + size);

    for (const KXVolumeProbe& probe : KXVolumeProbes()) {
        KXProbeResult result;
        const KXBootCheck check = probe.m_Parse(bytes.data(), bytes.size(), result);
        if (check == KXBootCheck::Recognised && (result.m_ClusterSize == 0 || result.m_Size == 0))
            __builtin_trap();  // a recognised volume always has a geometry
    }

    const KXProbeRead read = [&bytes](u64 offset, u8* buffer, u32 length) {
        if (offset >= bytes.size())
            return false;
        const std::size_t count = length < bytes.size() - offset ? length : bytes.size() - offset;
        std::memcpy(buffer, bytes.data() + offset, count);
        return true;
    };
    for (u32 sectorSize : {512u, 4096u}) {
        KXProbeResult result;
        BFileSystemType fs = BFS_UNKNOWN;
        KXRecogniseVolume(read, sectorSize, result, fs);
    }
    return 0;
}
