// Fuzz target for the checkpoint stream reader: KXScanState::MatchesSource and Load over a fixed
// 64 KiB in-memory source. The seeds are streams saved from catalogues over exactly that source (so
// they pass the header's fingerprint): an empty catalogue, a small tree with a rebuilt child and a
// "Deep" child, resident and compressed files, parked records, and the same tree in the legacy form.
//
// Besides "no crash, no leak, no unbounded allocation", every refusal must leave a failure text, and
// whatever loads must be a tree the engine can save, load again and save to the very same bytes.
#include "kx_device.h"
#include "kx_scan_state.h"
#include "memory_file.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

KXDevice* Source() {
    static KXDevice* source = [] {
        std::vector<u8> bytes(64 * 1024);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<u8>((i * 131 + i / 4096 * 7) & 0xFF);
        korvel::test::MemoryFile file(std::move(bytes), false, u"source.img");
        KXDevice* d = KXDevice::GetInstance(BDT_IMAGE);
        if (!d->Open(&file)) std::abort();
        return d;
    }();
    return source;
}

std::vector<u8> Save(KXDevice* root, bool& ok) {
    korvel::test::MemoryFile out(std::vector<u8>{}, true, u"out.state");
    ok = KXScanState::Save(root, &out);
    return out.Bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KXDevice* source = Source();
    const std::vector<u8> input(data, data + size);
    {
        korvel::test::MemoryFile stream(input, false, u"in.state");
        stream.Open(ACCESS_READ, BDT_UNKNOWN);
        if (!KXScanState::MatchesSource(&stream, source) && KXScanState::LastError()[0] == '\0') std::abort();
    }
    korvel::test::MemoryFile stream(input, false, u"in.state");
    KXDevice* loaded = KXScanState::Load(&stream, source);
    if (!loaded) {
        if (KXScanState::LastError()[0] == '\0') std::abort();
        return 0;
    }
    bool saved = false;
    const std::vector<u8> first = Save(loaded, saved);
    loaded->Release();
    if (!saved) {
        // Loads accept names twice as long as saves write; nothing else may stop a save.
        if (std::strcmp(KXScanState::LastError(), "文件名称和元数据：名称过长") != 0) std::abort();
        return 0;
    }
    korvel::test::MemoryFile again(first, false, u"again.state");
    KXDevice* reloaded = KXScanState::Load(&again, source);
    if (!reloaded) std::abort();
    bool savedAgain = false;
    const std::vector<u8> second = Save(reloaded, savedAgain);
    reloaded->Release();
    if (!savedAgain || second != first) std::abort();
    return 0;
}
