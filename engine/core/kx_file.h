// The engine's file object: one interface over ordinary files, raw device paths (/dev/sda,
// /dev/loop3), image files and the engine service's scan-state streams.
//
// Threading: a BFile serialises Read, ReadLine, SetLine, the positioned Read, both Writes, AtEnd and
// Seek under its own lock, so one positioned read is atomic against other positioned operations on
// the same object. Open, Close, Tell, Size, Resize, Delete and the name and size queries take no lock.
// Devices read through a private clone (CreateObj), so they never share a position.
//
// Ownership: created with new and destroyed through Release (or delete for a BFile held by value).
// Sources are never written: the OS layer refuses a write-mode open of a device node, or of a file
// that some engine device currently has open as its source (a read-mode Open with a device kind).
#pragma once

#include "kx_list.h"
#include "kx_string.h"
#include "kx_sync.h"
#include "kx_types.h"

#include <memory>

namespace platform {
class RawFile;
}
class KXOPClent;

class IBFile {
public:
    // kind: the device kind the file is opened for; 0 (BDT_UNKNOWN) for plain files. A read-mode
    // open with a device kind protects the file from every write-mode open while it stays open.
    virtual bool Open(BFileAccessMode mode, BDeviceType kind) = 0;
    virtual u32 Read(char* buffer, u32 length) = 0;
    virtual BString ReadLine() = 0;
    virtual bool SetLine(u32 line) = 0;
    virtual u32 Read(char* buffer, u32 length, u64 offset) = 0;
    virtual u32 Write(const char* buffer, u32 length) = 0;
    virtual u32 Write(const char* buffer, u32 length, u64 offset) = 0;
    virtual bool AtEnd() = 0;
    virtual void Seek(u64 offset) = 0;
    virtual u64 Tell() = 0;
    virtual u64 Size() = 0;
    virtual bool Close() = 0;
    virtual bool IsOpen() = 0;
    virtual bool Resize(u64 size) = 0;
    virtual bool Delete() = 0;
    virtual const char16_t* Path() = 0;
    virtual const char16_t* Name() = 0;
    virtual BString ExName() = 0;
    virtual BString ShowName() = 0;
    virtual IBFile* CreateObj() = 0;
    virtual bool IsFilterDevice() = 0;
    virtual bool IsMobileDevice() = 0;
    virtual u64 GetDeviceSize() = 0;
    virtual u32 GetDeviceSectorSize() = 0;
    virtual u64 GetVolumeSize() = 0;
    virtual void Release() = 0;

protected:
    virtual ~IBFile() = default;
};

class BFile : public IBFile {
public:
    explicit BFile(const BString& path, bool remote = false);
    BFile(const BFile& other);
    BFile& operator=(const BFile&) = delete;
    ~BFile() override;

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

    // Mount point of the volume holding the path (for a mounted device path: its mount point);
    // empty when there is none.
    BString GetRootPath();
    void RefreshName();
    bool LoadLines();
    bool IsDevicePath();
    bool QueryFileSize(u64& size);
    bool QueryDiskLength(u64& length);
    // Sectors of this file that could not be read and were returned as zeros since it was opened.
    u64 UnreadableSectors() const;

    static bool IsExist(const BString& path);
    // The volume label of the volume at path (an empty label is a valid answer), else "UnKnow".
    static BString GetVolumeShowName(const BString& path, BDeviceType kind);

protected:
    bool EnsureOpen(BFileAccessMode mode);  // implicit open; fails when open in a weaker mode for writing
    u32 ReadAtLocked(char* buffer, u32 length, u64 offset);
    u32 WriteAtLocked(const char* buffer, u32 length, u64 offset);

    KXCriticalSection m_Lock;
    u32 m_Mode = ACCESS_READ;
    std::unique_ptr<platform::RawFile> m_Handle;
    u64 m_Position = 0;
    u64 m_Size = 0;
    u8 m_Opened = 0;
    KXOPClent* m_Client = nullptr;
    BString m_Path;
    BString m_Name;
    i32 m_RemoteHandle = -1;
    u32 m_Line = 0;
    BList<BString> m_Lines;
};
