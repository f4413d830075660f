// Recognition of a volume from its first structure: the NTFS, FAT32, exFAT, HFS+ and FAT16 checks a
// device runs when it is opened.
//
// Each file system has a pure byte parser (no I/O) that takes the bytes of its boot sector or volume
// header and returns the geometry; the table KXVolumeProbes lists them in the order a device asks them.
// The readers below fetch the one device sector that holds the structure and run the table.
//
// Geometry comes from the volume's own declared sector size (bytes per sector, the exFAT sector
// shift), which must be a power of two from 512 to 4096; it equals the device's sector size on a
// matching device, and stays right when an image of a 4096-byte-sector volume is read as a 512-byte
// device. Every count is checked before it is used: an impossible field makes the check answer
// Corrupt, never a division by zero, an overflow or an out-of-range shift.
//
// Stateless and reentrant; the device readers run on the calling thread and only read.
#pragma once

#include "kx_exfat_layout.h"
#include "kx_fat_layout.h"
#include "kx_types.h"

#include <cstddef>
#include <functional>
#include <span>

// Geometry of a recognised volume.
struct KXProbeResult {
    u32 m_ClusterSize = 0;
    // Byte offset of cluster 0 from the volume start, so cluster c lies at offset + c x cluster size.
    // Clusters are numbered from 2 on FAT and exFAT: when the data area starts less than two clusters
    // into the volume this offset lies before the volume and is held modulo 2^64, which keeps
    // offset + c x cluster size right for every valid cluster c.
    u64 m_FirstClusterOffset = 0;
    u64 m_Size = 0;  // declared volume size in bytes
};

// Outcome of one byte-level check. A sweep meets far more "not this" than "corrupt".
enum class KXBootCheck : u8 {
    NotThis,     // too short, or the signature of this file system is absent
    Corrupt,     // the signature is there but a geometry field is impossible
    Recognised,  // the result holds the volume's geometry
};

// A byte parser: `bytes` is the structure (boot sector or volume header) with `length` readable bytes.
using KXBootParser = KXBootCheck (*)(const u8* bytes, std::size_t length, KXProbeResult& out);

KXBootCheck KXCheckNtfsBoot(const u8* bytes, std::size_t length, KXProbeResult& out);
KXBootCheck KXCheckFat32Boot(const u8* bytes, std::size_t length, KXProbeResult& out);
KXBootCheck KXCheckExFatBoot(const u8* bytes, std::size_t length, KXProbeResult& out);
KXBootCheck KXCheckHfspHeader(const u8* bytes, std::size_t length, KXProbeResult& out);
KXBootCheck KXCheckFat16Boot(const u8* bytes, std::size_t length, KXProbeResult& out);

// Cheap necessary conditions of the boot checks, for sweeps that test every sector of a device: they
// read a few bytes of the first 512 and answer false only when the full check would answer NotThis,
// so a sweep may skip the full check on false (never reject what the full check accepts). The bytes
// nearest the start are tested first; a typical sector is rejected by them alone.
//
// exFAT: the name (any case) starts with 'E' at offset 3 and the signature 0x55 0xAA is at 510.
inline bool KXMayBeExFatBoot(const u8* bytes, std::size_t length)
{
    // c | 0x20 == 'e' holds for exactly 'E' and 'e', the two bytes the case-blind name test accepts.
    using namespace KXExFatBoot;
    return bytes != nullptr && length >= kSize && (bytes[kFileSystemName] | 0x20) == 'e' &&
           bytes[kSignature] == 0x55 && bytes[kSignature + 1] == 0xAA;
}

// FAT32 or FAT16: the type name (any case) starts with 'F' at 82 (FAT32) or at 54 (FAT16), and the
// signature 0x55 0xAA is at 510.
inline bool KXMayBeFatBoot(const u8* bytes, std::size_t length)
{
    using namespace KXFatBoot;
    return bytes != nullptr && length >= kSize &&
           ((bytes[kTypeName16] | 0x20) == 'f' || (bytes[kTypeName32] | 0x20) == 'f') &&
           bytes[kSignature] == 0x55 && bytes[kSignature + 1] == 0xAA;
}

// One row of the recognition table.
struct KXVolumeProbe {
    BFileSystemType m_FileSystem;
    u32 m_StructureOffset;  // byte offset of the structure from the volume start (HFS+: 1024)
    KXBootParser m_Parse;
};

// NTFS, FAT32, exFAT, HFS+, FAT16: the first that recognises a volume decides its file system.
std::span<const KXVolumeProbe> KXVolumeProbes();

// Reads `length` bytes at a volume offset into `buffer`; false when nothing could be read.
using KXProbeRead = std::function<bool(u64 offset, u8* buffer, u32 length)>;

// Runs the probe of one file system over a reader whose sector size is `sectorSize` (512 to 4096, a
// power of two): reads the one sector holding the structure and parses it. `out` is written only when
// the volume is recognised.
bool KXProbeVolume(const KXProbeRead& read, u32 sectorSize, BFileSystemType fs, KXProbeResult& out);

// Runs the table in order over a reader; `out` and `fs` are written only when a probe recognises it.
bool KXRecogniseVolume(const KXProbeRead& read, u32 sectorSize, KXProbeResult& out, BFileSystemType& fs);

// The same over a device, with unbounded reads (they run before the device knows its extent).
// The outputs are written only when recognised; a null device or an unusable sector size gives false.
bool KXProbeVolume(IBDevice* device, BFileSystemType fs, u32& clusterSize, u64& firstClusterOffset, u64& size);
bool KXRecogniseVolume(IBDevice* device, u32& clusterSize, u64& firstClusterOffset, u64& size,
                       BFileSystemType& fs);
