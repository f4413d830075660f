// Client of the local disk-access service, through which a file in remote mode is read.
//
// NOT CONNECTED: this build carries no transport to the service yet. Every request fails (false,
// 0 bytes, size 0, handle -1), so a remote file behaves like a file that cannot be opened. The real
// client replaces the bodies in kx_op_client.cpp and keeps these declarations.
//
// Threading: one process-wide instance; its requests are serialised by m_Lock.
#pragma once

#include "kx_sync.h"
#include "kx_types.h"

#include <cstdint>

// Size queries of KXSize.
enum OPType : u32 {
    OP_DEVICE_SIZE = 9,
    OP_SECTOR_SIZE = 10,
    OP_VOLUME_SIZE = 11,
};

class KXOPClent {
public:
    // The instance; made on first use (never null).
    static KXOPClent* GetInstance();
    // Replaces the instance with one for host and base port and connects it.
    static bool InitNet(const char16_t* host, std::int16_t port);

    bool Init(const char16_t* host, std::int16_t port);
    bool Hello();
    bool Bye();
    bool KXOpen(const char* utf8Path, i32& handle);
    bool KXClose(i32 handle);
    bool KXSeek(i32 handle, i64 position);
    u64 KXTell(i32 handle);
    u64 KXSize(i32 handle, OPType type);
    u32 KXRead(i32 handle, void* buffer, i32 capacity);
    u32 KXReadEx(i32 handle, void* buffer, i32 capacity, i64 position);
    // buffer holds the path on entry and the volume's display name on return.
    bool KXGetVolumeShowName(char16_t* buffer, i32 capacity);
    bool KXIsCDRom(const char* utf8Path);

private:
    KXCriticalSection m_Lock;
};

// Probes for the service at host and port; remembers the first success.
bool LinkDiskAssistant(const char16_t* host, u16 port);
