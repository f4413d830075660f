// Fuzz target for exFAT directory entry sets: the input is a run of directory entries, walked as a
// live folder and as a deleted one the way the deleted-file scan walks a cluster (resuming after each
// set), with the records built and freed; the entry predicates run over every 96-byte window.
#include "kx_exfat_dir.h"
#include "kx_file_infor.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly `size` bytes, so any read past the input is caught by the sanitizer.
    const std::vector<u8> bytes(data, data + size);
    const u32 length = size > 0x100000 ? 0x100000 : u32(size);
    for (bool allDeleted : {false, true}) {
        u32 position = 0;
        u32 steps = 0;
        while (position < length) {
            u32 consumed = 0;
            KXExFatDir::EntrySet set;
            const int result = KXExFatDir::ParseEntrySet(bytes.data() + position, length - position, allDeleted,
                                                         consumed, set);
            if (result == KXExFatDir::kNeedMore) {
                if (consumed > length - position)
                    __builtin_trap();  // the carry must lie inside the bytes
                break;
            }
            if (result != KXExFatDir::kRecord)
                break;
            if (consumed == 0 || consumed > length - position || set.m_Name.size() > 255)
                __builtin_trap();  // every record moves the walk forward, inside the bytes
            BFileInfor* record = KXExFatDir::MakeRecord(set, 4096);
            if (record && !set.m_Directory && !record->m_RunList)
                __builtin_trap();  // a file record always has its run
            BFileInfor::FreeFileInfor(record);
            position += consumed;
            if (++steps > length)
                __builtin_trap();
        }
    }
    for (size_t at = 0; at + 96 <= size; at += 32) {
        KXExFatDir::IsVolumeRoot(bytes.data() + at, size - at);
        KXExFatDir::IsEntrySetStart(bytes.data() + at, size - at);
        KXExFatDir::CheckItem(bytes.data() + at);
    }
    return 0;
}
