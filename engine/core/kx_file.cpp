/*
 * BFile puts one set of file operations over either a local platform::RawFile or the engine
 * service client, chosen once at construction: each method branches on m_Client. On the local
 * side, an operation that finds the file closed opens it implicitly through EnsureOpen. Positioned
 * reads and writes then go through ReadAtLocked and WriteAtLocked, which keep m_Position and
 * m_Size in step with what the handle reported. ReadLine serves lines from m_Lines, which
 * LoadLines fills from the whole file on first use. Names come from the path text, and volume
 * facts come from platform mount and drive queries.
 */
#include "kx_file.h"

#include "kx_op_client.h"
#include "mount_table.h"
#include "raw_file.h"
#include "storage_paths.h"
#include "volume_info.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace {

// Largest offset that still fits an i64, the signed type the service calls take. Larger offsets
// are refused rather than cast to a negative value.
constexpr u64 kMaxPosition = static_cast<u64>(std::numeric_limits<i64>::max());
// LoadLines refuses files above this size. At this bound every line length and the read length
// still fit the int and u32 parameters they are passed as.
constexpr u64 kMaxLineFileSize = 2147483647u;

// Holds a KXCriticalSection for one scope.
class LockScope {
public:
    explicit LockScope(KXCriticalSection& lock) : m_Lock(lock) { m_Lock.Lock(); }
    ~LockScope() { m_Lock.Unlock(); }
    LockScope(const LockScope&) = delete;
    LockScope& operator=(const LockScope&) = delete;

private:
    KXCriticalSection& m_Lock;
};

// ToStr is called on a local copy, so the caller's string is left as it was.
std::string Utf8(const BString& text) {
    BString copy(text);
    return std::string(copy.ToStr());
}

// The explicit length means the whole std::string is converted, not just the part before the first
// NUL.
BString FromUtf8(const std::string& text) { return BString(text.c_str(), static_cast<int>(text.size())); }

bool IsLineBreak(u32 c) { return c == '\r' || c == '\n'; }

}  // namespace

// A non-null m_Client switches every later call to the service path. The name is computed once
// here and recomputed by Name only while it is empty.
BFile::BFile(const BString& path, bool remote) : m_Path(path) {
    if (remote) m_Client = KXOPClent::GetInstance();
    RefreshName();
}

// Only the client, path and name are copied; the handle, position, open state and line cache are
// not. The copy starts closed and opens its own handle on first use, which is what gives each
// CreateObj clone an independent position.
BFile::BFile(const BFile& other) : m_Client(other.m_Client), m_Path(other.m_Path), m_Name(other.m_Name) {}

// A local file open for read-write is flushed before closing. The unique_ptr then frees the
// RawFile itself.
BFile::~BFile() {
    if (m_Opened) {
        if (m_Client) {
            if (m_RemoteHandle >= 0) m_Client->KXClose(m_RemoteHandle);
        } else if (m_Handle) {
            if (m_Mode == ACCESS_READ_WRITE) m_Handle->flush();
            m_Handle->close();
        }
    }
}

// Valid only for objects created with new.
void BFile::Release() { delete this; }

// The remote branch ignores mode and kind and calls KXOpen even when already open. The local
// branch returns true at once when already open, keeping the mode it was first opened with.
bool BFile::Open(BFileAccessMode mode, BDeviceType kind) {
    if (m_Client) {
        m_Opened = m_Client->KXOpen(Utf8(m_Path).c_str(), m_RemoteHandle) ? 1 : 0;
        if (m_Opened) {
            m_Position = 0;
            m_Size = GetDeviceSize();
        }
        return m_Opened != 0;
    }
    if (m_Opened) return true;
    m_Mode = mode;
    // The RawFile object survives Close and is reused by the next Open.
    if (!m_Handle) m_Handle = std::make_unique<platform::RawFile>();
    const auto rawMode = mode == ACCESS_READ_WRITE ? platform::RawFile::Mode::ReadWrite : platform::RawFile::Mode::Read;
    if (!m_Handle->open(Utf8(m_Path), rawMode)) {
        m_Opened = 0;
        return false;
    }
    // A file opened read-only for a device is a scan source: nothing may open it for writing meanwhile.
    if (mode == ACCESS_READ && kind != BDT_UNKNOWN) m_Handle->protectAsSource();
    m_Opened = 1;
    m_Position = 0;
    u64 size = 0;
    // If the size query fails, m_Size keeps its previous value, which is 0 after construction or
    // Close.
    if (m_Handle->size(size)) m_Size = size;
    return true;
}

// An implicit open uses BDT_UNKNOWN, so it never marks the file as a scan source. Remote files
// allow only reads. Example: a Read opens the file for ACCESS_READ, so a later Write finds m_Mode
// weaker than needed, gets false and returns 0 until the file is closed and reopened for writing.
bool BFile::EnsureOpen(BFileAccessMode mode) {
    if (!m_Opened) return Open(mode, BDT_UNKNOWN);
    if (m_Client) return mode == ACCESS_READ;
    return mode == ACCESS_READ || m_Mode == ACCESS_READ_WRITE;
}

u32 BFile::ReadAtLocked(char* buffer, u32 length, u64 offset) {
    if (offset > kMaxPosition) return 0;  // cannot be positioned there: a failure, not a read elsewhere
    std::size_t got = 0;
    // Failure and end of file both give 0; got may be shorter than length near the end.
    if (!m_Handle->readAt(offset, buffer, length, got)) return 0;
    // Advancing m_Position here makes a plain Read continue right after a positioned one.
    m_Position = offset + got;
    return static_cast<u32>(got);
}

u32 BFile::WriteAtLocked(const char* buffer, u32 length, u64 offset) {
    if (offset > kMaxPosition) return 0;
    std::size_t written = 0;
    if (!m_Handle->writeAt(offset, buffer, length, written)) return 0;
    m_Position = offset + written;
    // A write past the end grows the cached size so Size-free checks see it.
    if (m_Position > m_Size) m_Size = m_Position;
    return static_cast<u32>(written);
}

u32 BFile::Read(char* buffer, u32 length) {
    LockScope lock(m_Lock);
    if (!buffer || length == 0) return 0;
    // Remote reads use the service's own position, not m_Position. The length is clamped so it
    // fits the i32 parameter.
    if (m_Client) return m_Client->KXRead(m_RemoteHandle, buffer, static_cast<i32>(std::min<u32>(length, 0x7FFFFFFF)));
    if (!EnsureOpen(ACCESS_READ)) return 0;
    return ReadAtLocked(buffer, length, m_Position);
}

u32 BFile::Read(char* buffer, u32 length, u64 offset) {
    LockScope lock(m_Lock);
    if (!buffer || length == 0) return 0;
    if (m_Client) {
        if (offset > kMaxPosition) return 0;
        return m_Client->KXReadEx(m_RemoteHandle, buffer, static_cast<i32>(std::min<u32>(length, 0x7FFFFFFF)),
                                  static_cast<i64>(offset));
    }
    if (!EnsureOpen(ACCESS_READ)) return 0;
    return ReadAtLocked(buffer, length, offset);
}

u32 BFile::Write(const char* buffer, u32 length) {
    LockScope lock(m_Lock);
    // Writing is refused for remote files.
    if (!buffer || length == 0 || m_Client) return 0;
    if (!EnsureOpen(ACCESS_READ_WRITE)) return 0;
    return WriteAtLocked(buffer, length, m_Position);
}

u32 BFile::Write(const char* buffer, u32 length, u64 offset) {
    LockScope lock(m_Lock);
    if (!buffer || length == 0 || m_Client) return 0;
    if (!EnsureOpen(ACCESS_READ_WRITE)) return 0;
    return WriteAtLocked(buffer, length, offset);
}

// Lines load on the first call. While loading yields nothing, each call tries again. Past the last
// line an empty string is returned, but m_Line still advances. Blank lines never appear:
// "a\r\n\r\nb" yields just "a" and "b".
BString BFile::ReadLine() {
    LockScope lock(m_Lock);
    if (m_Lines.Count() == 0) LoadLines();
    BString line;
    if (m_Line < m_Lines.Count()) line = m_Lines.Get(m_Line);
    ++m_Line;
    return line;
}

// No range check: an index past the end makes ReadLine return empty strings and AtEnd report true.
bool BFile::SetLine(u32 line) {
    LockScope lock(m_Lock);
    m_Line = line;
    return true;
}

bool BFile::AtEnd() {
    LockScope lock(m_Lock);
    // Once lines are loaded, the end is judged by line index, not by byte position.
    if (m_Lines.Count() != 0) return m_Line >= m_Lines.Count();
    if (m_Client) return false;
    // Size queries the handle again, so growth made elsewhere is seen.
    return Tell() >= Size();
}

void BFile::Seek(u64 offset) {
    LockScope lock(m_Lock);
    if (m_Client) {
        // Offsets beyond kMaxPosition are silently ignored, here and locally.
        if (offset <= kMaxPosition) m_Client->KXSeek(m_RemoteHandle, static_cast<i64>(offset));
        return;
    }
    if (!EnsureOpen(ACCESS_READ)) return;
    // A local seek only moves m_Position; nothing is read until the next Read.
    if (offset <= kMaxPosition) m_Position = offset;
}

u64 BFile::Tell() {
    if (m_Client) return m_Client->KXTell(m_RemoteHandle);
    if (!EnsureOpen(ACCESS_READ)) return 0;
    return m_Position;
}

// Local: if the query fails, the last cached size is returned. Remote: this is the device size the
// service reports.
u64 BFile::Size() {
    if (m_Client) return GetDeviceSize();
    if (!EnsureOpen(ACCESS_READ)) return 0;
    u64 size = 0;
    if (m_Handle->size(size)) m_Size = size;
    return m_Size;
}

// Position and size are reset, but m_Lines and m_Line are kept. ReadLine after a reopen therefore
// carries on from the cached lines.
bool BFile::Close() {
    bool result = true;
    if (m_Client) {
        if (m_RemoteHandle >= 0) result = m_Client->KXClose(m_RemoteHandle);
        m_RemoteHandle = -1;
    } else if (m_Handle) {
        if (m_Opened && m_Mode == ACCESS_READ_WRITE) m_Handle->flush();
        m_Handle->close();
    }
    m_Opened = 0;
    m_Position = 0;
    m_Size = 0;
    return result;
}

bool BFile::IsOpen() { return m_Opened != 0; }

bool BFile::Resize(u64 size) {
    if (m_Client) return false;
    if (!EnsureOpen(ACCESS_READ_WRITE)) return false;
    if (!m_Handle->resize(size)) return false;
    // After a resize the position sits at the new end.
    m_Position = size;
    m_Size = size;
    return true;
}

bool BFile::Delete() {
    if (m_Client) return false;
    if (m_Opened) Close();
    // Closes first so the handle is released before removal.
    return platform::removeFile(Utf8(m_Path));
}

const char16_t* BFile::Path() { return m_Path.Buffer(); }

const char16_t* BFile::Name() {
    if (m_Name.IsEmpty()) RefreshName();
    return m_Name.Buffer();
}

// The result keeps the dot: "a.tar.gz" gives ".gz"; a name without a dot gives empty.
BString BFile::ExName() {
    const BString name(Name());
    const int dot = name.LastIndexOf(u'.');
    if (dot < 0) return BString();
    return name.Mid(static_cast<u32>(dot), 0xFFFFFFFFu);
}

BString BFile::ShowName() {
    const BString name(Name());
    const int dot = name.LastIndexOf(u'.');
    // A dot at index 0 is not taken as an extension: ".bashrc" stays whole, while "a.tar.gz" gives
    // "a.tar".
    if (dot <= 0) return name;
    return name.Left(static_cast<u32>(dot));
}

// The clone shares the client and path but opens its own handle.
IBFile* BFile::CreateObj() { return new BFile(*this); }

// True both when the file cannot be opened and when its size is 0. The size found is left in
// m_Size.
bool BFile::IsFilterDevice() {
    if (!EnsureOpen(ACCESS_READ)) return true;
    m_Size = GetDeviceSize();
    return m_Size == 0;
}

bool BFile::IsMobileDevice() {
    if (m_Client) return m_Client->KXIsCDRom(Utf8(m_Path).c_str());
    // A device path is asked directly (an unmounted removable disk is still removable); other paths
    // by the volume that holds them.
    std::string where;
    if (IsDevicePath()) {
        where = Utf8(m_Path);
    } else {
        const BString root = GetRootPath();
        if (root.IsEmpty()) return false;
        where = Utf8(root);
    }
    const platform::DriveType type = platform::driveTypeOf(where);
    return type == platform::DriveType::Removable || type == platform::DriveType::CdRom;
}

// Unlike Size, a failed query gives 0 rather than the cached value.
u64 BFile::GetDeviceSize() {
    if (m_Client) return m_Client->KXSize(m_RemoteHandle, OP_DEVICE_SIZE);
    if (!EnsureOpen(ACCESS_READ)) return 0;
    u64 size = 0;
    return m_Handle->size(size) ? size : 0;
}

// Falls back to 512 when the file cannot be opened or the handle cannot tell.
u32 BFile::GetDeviceSectorSize() {
    if (m_Client) return static_cast<u32>(m_Client->KXSize(m_RemoteHandle, OP_SECTOR_SIZE));
    if (!EnsureOpen(ACCESS_READ)) return 512;
    u32 sectorSize = 512;
    return m_Handle->sectorSize(sectorSize) ? sectorSize : 512;
}

// The total space of the volume mounted there is preferred. A missing mount, or an unknown or zero
// total, falls back to the device size.
u64 BFile::GetVolumeSize() {
    if (m_Client) return m_Client->KXSize(m_RemoteHandle, OP_VOLUME_SIZE);
    const BString root = GetRootPath();
    if (!root.IsEmpty()) {
        const platform::SpaceInfo space = platform::spaceOf(Utf8(root));
        if (space.known && space.total != 0) return space.total;
    }
    return GetDeviceSize();
}

BString BFile::GetRootPath() {
    const std::string path = Utf8(m_Path);
    if (path.empty()) return BString();
    const std::optional<platform::MountEntry> mount =
        IsDevicePath() ? platform::mountOf(path) : platform::mountContaining(path);
    if (!mount) return BString();
    return FromUtf8(mount->mountPoint);
}

void BFile::RefreshName() {
    if (IsDevicePath()) {
        // Engine device names are the host's device paths.
        m_Name = m_Path;
        return;
    }
    // Either separator counts. "/data/img.bin" gives "img.bin"; a path ending in a separator, such
    // as "/data/", keeps the whole path as its name.
    const int slash = std::max(m_Path.LastIndexOf(u'/'), m_Path.LastIndexOf(u'\\'));
    if (slash < 0 || static_cast<u32>(slash) + 1 >= m_Path.Length()) {
        m_Name = m_Path;
        return;
    }
    m_Name = m_Path.Mid(static_cast<u32>(slash) + 1, 0xFFFFFFFFu);
}

// Appends to m_Lines without clearing it. The lock is held only around the read itself; Size is
// called before it.
bool BFile::LoadLines() {
    if (m_Client) return false;
    const u64 size = Size();
    if (size == 0 || size > kMaxLineFileSize) return false;
    // Two extra zero bytes beyond the file, so the buffer is never empty and is zero-padded.
    std::vector<char> bytes(static_cast<std::size_t>(size) + 2, 0);
    u32 got = 0;
    {
        LockScope lock(m_Lock);
        if (!EnsureOpen(ACCESS_READ)) return false;
        got = ReadAtLocked(bytes.data(), static_cast<u32>(size), 0);
    }
    if (got == 0) return false;
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());

    if (got >= 2 && u[0] == 0xFF && u[1] == 0xFE) {
        // A trailing odd byte after the BOM is dropped: 7 bytes give 2 UTF-16 units.
        const std::size_t units = (got - 2) / 2;
        std::vector<char16_t> text(units);
        for (std::size_t i = 0; i < units; ++i) text[i] = char16_t(u[2 + 2 * i] | (u[3 + 2 * i] << 8));
        std::size_t start = 0;
        // i == units acts as a closing break, so a last line without a line break is still added.
        for (std::size_t i = 0; i <= units; ++i) {
            if (i == units || IsLineBreak(text[i])) {
                if (i > start) m_Lines.Add(BString(text.data() + start, static_cast<int>(i - start)));
                start = i + 1;
            }
        }
        return true;
    }

    std::size_t begin = 0;
    // A UTF-8 BOM is skipped; other bytes are passed on as they are.
    if (got >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) begin = 3;
    std::size_t start = begin;
    for (std::size_t i = begin; i <= got; ++i) {
        if (i == got || IsLineBreak(u[i])) {
            if (i > start) m_Lines.Add(BString(bytes.data() + start, static_cast<int>(i - start)));
            start = i + 1;
        }
    }
    return true;
}

bool BFile::IsDevicePath() { return platform::isDevicePath(Utf8(m_Path)); }

bool BFile::QueryFileSize(u64& size) {
    // Answers only for an open local handle that is not a block device; QueryDiskLength is its
    // counterpart for block devices.
    if (m_Client || !m_Opened || !m_Handle || m_Handle->isBlockDevice()) return false;
    return m_Handle->size(size);
}

bool BFile::QueryDiskLength(u64& length) {
    if (m_Client || !m_Opened || !m_Handle || !m_Handle->isBlockDevice()) return false;
    return m_Handle->size(length);
}

// 0 when no handle was ever created.
u64 BFile::UnreadableSectors() const { return m_Handle ? m_Handle->unreadableSectors() : 0; }

bool BFile::IsExist(const BString& path) { return platform::pathExists(Utf8(path)); }

BString BFile::GetVolumeShowName(const BString& path, BDeviceType kind) {
    if (kind == BDT_NET_DISK || kind == BDT_NET_VOLUME) {
        // The path is copied into a 512-unit buffer, cut to 511 units, and the service rewrites it
        // in place. The last unit is forced to NUL afterwards.
        char16_t buffer[512] = {};
        const u32 n = std::min<u32>(path.Length(), 511);
        for (u32 i = 0; i < n; ++i) buffer[i] = path[i];
        KXOPClent::GetInstance()->KXGetVolumeShowName(buffer, 512);
        buffer[511] = u'\0';
        return BString(buffer);
    }
    const std::string text = Utf8(path);
    std::string device;
    if (platform::isDevicePath(text)) {
        device = text;
    } else if (const auto mount = platform::mountContaining(text)) {
        // For an ordinary path, the label is taken from the mount's source, and only when that
        // source is itself a device path.
        if (platform::isDevicePath(mount->source)) device = mount->source;
    }
    if (!device.empty()) {
        if (const std::optional<std::string> label = platform::volumeLabelOf(device)) return FromUtf8(*label);
    }
    return BString("UnKnow");
}
