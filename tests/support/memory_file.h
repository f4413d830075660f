// An IBFile over a byte vector, for tests of catalogues, parsers and devices without disk images.
//
// Read-only by default (writes return 0, Resize fails); Size is the vector's size. With writable set,
// writes grow the vector. Open succeeds for reading always and for writing only when writable; every
// read is positioned and complete up to the end of the bytes. CreateObj makes an independent object
// that shares the same bytes (as clones of a real file share the file). Not thread-safe.
#pragma once

#include "kx_file.h"

#include <memory>
#include <vector>

namespace korvel::test {

class MemoryFile : public IBFile {
public:
    explicit MemoryFile(std::vector<u8> bytes, bool writable = false, const char16_t* name = u"memory.img");
    MemoryFile(std::shared_ptr<std::vector<u8>> bytes, bool writable, const BString& name);

    bool Open(BFileAccessMode mode, BDeviceType kind) override;
    u32 Read(char* buffer, u32 length) override;
    BString ReadLine() override;
    bool SetLine(u32 line) override;
    u32 Read(char* buffer, u32 length, u64 offset) override;
    u32 Write(const char* buffer, u32 length) override;
    u32 Write(const char* buffer, u32 length, u64 offset) override;
    bool AtEnd() override;
    void Seek(u64 offset) override;
    u64 Tell() override;
    u64 Size() override;
    bool Close() override;
    bool IsOpen() override;
    bool Resize(u64 size) override;
    bool Delete() override;
    const char16_t* Path() override;
    const char16_t* Name() override;
    BString ExName() override;
    BString ShowName() override;
    IBFile* CreateObj() override;
    bool IsFilterDevice() override;
    bool IsMobileDevice() override;
    u64 GetDeviceSize() override;
    u32 GetDeviceSectorSize() override;
    u64 GetVolumeSize() override;
    void Release() override;

    // The bytes (shared with clones).
    std::vector<u8>& Bytes() { return *m_Bytes; }
    // Sector size reported by GetDeviceSectorSize (512 unless changed).
    void SetSectorSize(u32 sectorSize) { m_SectorSize = sectorSize; }

private:
    std::shared_ptr<std::vector<u8>> m_Bytes;
    bool m_Writable;
    bool m_Opened = false;
    bool m_OpenForWrite = false;
    u64 m_Position = 0;
    u32 m_SectorSize = 512;
    u32 m_Line = 0;
    BString m_Name;
};

}  // namespace korvel::test
