// FAT folder entries on arbitrary bytes: the input is both a run of 32-byte entries and the device the
// parser reads (the start-cluster repair of deleted folders reads candidate clusters from it). Every
// check, name and record maker a scan runs on folder clusters is run over the input, both as a live
// folder and as a deleted one, and the record walk must always move forward.
#include "kx_device.h"
#include "kx_fat_dir.h"
#include "kx_file_infor.h"
#include "memory_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<u8> bytes(data, data + size);
    for (size_t at = 0; at + 32 <= bytes.size(); at += 32) {
        KXFatDir::CheckShortItem(bytes.data() + at);
        KXFatDir::GetsShortItemFileName(bytes.data() + at);
        KXFatDir::GetLongItemStr(bytes.data() + at);
    }
    bool label = false;
    u32 parent = 0, own = 0;
    KXFatDir::CheckDirItems(bytes.data(), u32(bytes.size()), label);
    KXFatDir::CheckDirBegin(bytes.data(), u32(bytes.size()), parent, own);
    if (bytes.size() < 512)
        return 0;

    korvel::test::MemoryFile file(bytes);
    KXDevice* device = KXDevice::GetInstance(BDT_IMAGE);
    if (device->Open(&file)) {
        for (bool all : {false, true}) {
            CRepairHighPart repair(device);
            u32 position = 0;
            while (position < bytes.size()) {
                u32 consumed = 0;
                BFileInfor* record = nullptr;
                const int r = KXFatDir::AnalyzeDirItem(device, bytes.data() + position, u32(bytes.size() - position),
                                                       consumed, &record, all, &repair);
                if (r != KXFatDir::kRecord)
                    break;
                if (!record || consumed == 0 || consumed > bytes.size() - position)
                    std::abort();
                BFileInfor::FreeFileInfor(record);
                position += consumed;
            }
        }
        u32 next = 0;
        KXFatDir::GetNextCluster(device, 0, own, next);
    }
    device->Release();
    return 0;
}
