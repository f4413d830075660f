// MFT record parsing and run-list decoding on arbitrary bytes. The input is one record window (1024
// bytes, or 4096 when the input is that long); every parse the scanners run on a record is run on it.
#include "kx_file_infor.h"
#include "kx_ntfs_record.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KXRunList::FreeAllNode(KXCNTFSRecord::AnalyzeRnListData(data, u32(size)));

    const u32 window = size >= 4096 ? 4096 : 1024;
    std::vector<u8> record(window, 0);
    std::memcpy(record.data(), data, size < window ? size : window);
    KXMFTHead head(record.data(), window);
    KXCNTFSRecord::ChangeUpdateArray(&head, 512);
    KXCNTFSRecord::CheckMFT(&head);
    BFileInfor* info = nullptr;
    KXCNTFSRecord::AnalyzeMFT(&head, &info, 0);
    BFileInfor::FreeFileInfor(info);
    for (u32 type : {0x80u, 0xB0u, 0x30u}) {
        for (u8 index = 0; index < 2; ++index) {
            KXRunList* runs = nullptr;
            u8 count = 0;
            bool named = false;
            if (KXCNTFSRecord::GetRunList(&head, type, index, &runs, count, named, 0))
                KXRunList::FreeAllNode(runs);
        }
    }
    u32 cluster = 0;
    KXCNTFSRecord::GetClusterSize(&head, cluster);
    return 0;
}
