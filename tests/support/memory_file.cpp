/*
 * Backs an IBFile with a byte vector held by shared_ptr, so clones from CreateObj and the test
 * that built the object see the same bytes. The offset overloads of Read and Write do the work;
 * the plain ones pass m_Position, which each read and write moves to just past the bytes it
 * touched. Read, Write and Resize open the object themselves when needed, and the mode set by the
 * first Open governs writes until Close. Lines are not read.
 */
#include "memory_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace korvel::test {

MemoryFile::MemoryFile(std::vector<u8> bytes, bool writable, const char16_t* name)
    : m_Bytes(std::make_shared<std::vector<u8>>(std::move(bytes))), m_Writable(writable), m_Name(name) {}

MemoryFile::MemoryFile(std::shared_ptr<std::vector<u8>> bytes, bool writable, const BString& name)
    : m_Bytes(std::move(bytes)), m_Writable(writable), m_Name(name) {}

// Read-write is refused on a read-only object; a second Open while open returns true and changes
// neither mode nor position.
bool MemoryFile::Open(BFileAccessMode mode, BDeviceType) {
    if (mode == ACCESS_READ_WRITE && !m_Writable) return false;
    if (m_Opened) return true;
    m_Opened = true;
    m_OpenForWrite = mode == ACCESS_READ_WRITE;
    m_Position = 0;
    return true;
}

u32 MemoryFile::Read(char* buffer, u32 length) {
    const u32 n = Read(buffer, length, m_Position);
    return n;
}

// Copies min(length, size − offset): with 1000 bytes, offset 900 and length 512, 100 bytes are
// copied and the position becomes 1000. An offset at or past the end returns 0 and leaves the
// position alone.
u32 MemoryFile::Read(char* buffer, u32 length, u64 offset) {
    if (!buffer || length == 0) return 0;
    if (!m_Opened) Open(ACCESS_READ, BDT_UNKNOWN);
    const u64 size = m_Bytes->size();
    if (offset >= size) return 0;
    const u32 n = static_cast<u32>(std::min<u64>(length, size - offset));
    std::memcpy(buffer, m_Bytes->data() + offset, n);
    m_Position = offset + n;
    return n;
}

BString MemoryFile::ReadLine() {
    // Lines are not split here; tests of line files use a real file.
    ++m_Line;
    return BString();
}

bool MemoryFile::SetLine(u32 line) {
    m_Line = line;
    return true;
}

u32 MemoryFile::Write(const char* buffer, u32 length) { return Write(buffer, length, m_Position); }

u32 MemoryFile::Write(const char* buffer, u32 length, u64 offset) {
    if (!buffer || length == 0 || !m_Writable) return 0;
    // If an earlier Read already opened the object for reading, this Open is skipped,
    // m_OpenForWrite stays false and the write returns 0 until Close.
    if (!m_Opened) Open(ACCESS_READ_WRITE, BDT_UNKNOWN);
    if (!m_OpenForWrite) return 0;
    if (offset > (u64(1) << 40)) return 0;  // keep a test from allocating without bound
    // Writing past the end grows the vector with zero bytes: size 10, offset 20, length 4 gives
    // size 24 with bytes 10 to 19 zero.
    if (offset + length > m_Bytes->size()) m_Bytes->resize(offset + length);
    std::memcpy(m_Bytes->data() + offset, buffer, length);
    m_Position = offset + length;
    return length;
}

// Also true after a Seek past the end.
bool MemoryFile::AtEnd() { return m_Position >= m_Bytes->size(); }
// No bounds check; reads from beyond the end return 0.
void MemoryFile::Seek(u64 offset) { m_Position = offset; }
u64 MemoryFile::Tell() { return m_Position; }
u64 MemoryFile::Size() { return m_Bytes->size(); }

// Only the open state and position are reset; the bytes stay.
bool MemoryFile::Close() {
    m_Opened = false;
    m_OpenForWrite = false;
    m_Position = 0;
    return true;
}

bool MemoryFile::IsOpen() { return m_Opened; }

// Leaves the position at the new size.
bool MemoryFile::Resize(u64 size) {
    if (!m_Writable || size > (u64(1) << 40)) return false;
    if (!m_Opened) Open(ACCESS_READ_WRITE, BDT_UNKNOWN);
    if (!m_OpenForWrite) return false;
    m_Bytes->resize(size);
    m_Position = size;
    return true;
}

// Clears the shared vector, so clones see an empty file too and IsFilterDevice becomes true.
bool MemoryFile::Delete() {
    if (!m_Writable) return false;
    Close();
    m_Bytes->clear();
    return true;
}

const char16_t* MemoryFile::Path() { return m_Name.Buffer(); }
const char16_t* MemoryFile::Name() { return m_Name.Buffer(); }

// With no dot the extension is empty; otherwise Mid starts at the dot itself, not after it.
BString MemoryFile::ExName() {
    const int dot = m_Name.LastIndexOf(u'.');
    return dot < 0 ? BString() : m_Name.Mid(static_cast<u32>(dot), 0xFFFFFFFFu);
}

BString MemoryFile::ShowName() {
    const int dot = m_Name.LastIndexOf(u'.');
    // dot <= 0 keeps the whole name, so a name starting with its only dot is not shortened to
    // nothing.
    return dot <= 0 ? m_Name : m_Name.Left(static_cast<u32>(dot));
}

IBFile* MemoryFile::CreateObj() {
    // The clone shares bytes, writability, name and sector size but starts closed at position 0.
    auto* clone = new MemoryFile(m_Bytes, m_Writable, m_Name);
    clone->m_SectorSize = m_SectorSize;
    return clone;
}

bool MemoryFile::IsFilterDevice() { return m_Bytes->empty(); }
bool MemoryFile::IsMobileDevice() { return false; }
u64 MemoryFile::GetDeviceSize() { return m_Bytes->size(); }
u32 MemoryFile::GetDeviceSectorSize() { return m_SectorSize; }
u64 MemoryFile::GetVolumeSize() { return m_Bytes->size(); }
// The object must have been made with new, as CreateObj's clones are.
void MemoryFile::Release() { delete this; }

}  // namespace korvel::test
