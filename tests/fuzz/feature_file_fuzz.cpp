// Feature files and the signature carvers on arbitrary bytes. The first byte picks the path:
//   0: the bytes as a text feature file: LoadText, then SaveText and LoadText again must give the
//      same nodes;
//   1: the bytes as a binary feature file (Load);
//   2: the bytes as a disk image under a signature scan with a small table (JPEG, BMP, Word, Excel
//      carvers and compound-file, ZIP and PNG nodes), swept in 4 KiB buffers.
// Sanitizers catch stray reads and writes; a round trip that changes the nodes aborts.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "kx_deep.h"
#include "kx_device.h"
#include "kx_feature.h"
#include "kx_file.h"
#include "kx_recovery.h"
#include "kx_scanner_registry.h"

namespace {

namespace fs = std::filesystem;

const char kDeepConfig[] =
    "[NODE]\r\nEXNAME = jpg\r\nMIN = 0\r\nMAX = 1891994\r\n[NODE_END]\r\n[NODE]\r\nEXNAME = bmp\r\nMIN = 0\r\n"
    "MAX = 2880108\r\n[NODE_END]\r\n[NODE]\r\nEXNAME = doc\r\nMIN = 4096\r\nMAX = 2880108\r\n[NODE_END]\r\n"
    "[NODE]\r\nEXNAME = xls\r\nMIN = 4096\r\nMAX = 2880108\r\n[NODE_END]\r\n";
const char kFeature[] =
    "[NODE]\r\nEXNAME=bmp\r\nMIN=1024\r\nMAX=9000\r\nHEAD={0,42}\r\nHEAD={1,4d}\r\n[NODE_END]\r\n"
    "[NODE]\r\nEXNAME=jpg\r\nMIN=1024\r\nMAX=9000\r\nHEAD={0,ff}\r\nHEAD={1,d8}\r\n[NODE_END]\r\n"
    "[NODE]\r\nEXNAME=xls\r\nMIN=1024\r\nMAX=9000\r\nHEAD={0,d0}\r\nHEAD={1,cf}\r\n[NODE_END]\r\n"
    "[NODE]\r\nEXNAME=doc\r\nMIN=1024\r\nMAX=9000\r\nHEAD={0,d0}\r\nHEAD={1,cf}\r\n[NODE_END]\r\n"
    "[NODE]\r\nEXNAME=zip\r\nMIN=1024\r\nMAX=9000\r\nHEAD={0,50}\r\nHEAD={1,4b}\r\nHEAD={2,3}\r\n[NODE_END]\r\n"
    "[NODE]\r\nEXNAME=one\r\nMIN=10\r\nMAX=700\r\nHEAD={0,1}\r\n[NODE_END]\r\n"
    "[NODE]\r\nEXNAME=far\r\nMIN=0\r\nMAX=100\r\nHEAD={4,66}\r\nHEAD={600,1}\r\n[NODE_END]\r\n";

class Host final : public BICallback {
public:
    void Callback(IBDevice*, BCallbackType, void*) override {}
    bool IsStop() override { return false; }
    bool Filter(void*) override { return false; }
    bool IsPause() override { return false; }
};

// The working folder of this process (the engine reads "Data/..." relative to it), removed at exit.
class WorkFolder {
public:
    WorkFolder() {
        std::string tmpl = (fs::temp_directory_path() / "kx_feature_fuzz_XXXXXX").string();
        m_Dir = mkdtemp(tmpl.data());
        fs::create_directories(m_Dir / "Data");
        std::ofstream(m_Dir / "Data/DeepConfig.txt", std::ios::binary) << kDeepConfig;
        std::ofstream(m_Dir / "Data/Feature.txt", std::ios::binary) << kFeature;
        fs::current_path(m_Dir);
    }
    ~WorkFolder() {
        std::error_code ec;
        fs::current_path(fs::temp_directory_path(), ec);
        fs::remove_all(m_Dir, ec);
    }
    const fs::path& Path() const { return m_Dir; }

private:
    fs::path m_Dir;
};

const fs::path& WorkDir() {
    static const WorkFolder folder;
    return folder.Path();
}

void Write(const fs::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

std::string Describe(KXMakeFeature& f) {
    std::string out;
    BList<BFileFeature*>* list = f.GetFeatureList();
    for (u32 i = 0; list && i < list->Count(); ++i) {
        BFileFeature* n = list->Get(i);
        BString ext(n->m_ExName);
        out += std::string(ext.ToStr()) + "|" + std::to_string(n->m_Min) + "|" + std::to_string(n->m_Max);
        for (u32 k = 0; k < n->m_Items.Count(); ++k) {
            const BFeatureItem& item = n->m_Items.Get(k);
            out += ";" + std::to_string(item.m_Kind) + "," + std::to_string(item.m_Offset) + "," + std::to_string(item.m_Value);
        }
        out += "\n";
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1u << 20))
        return 0;
    const fs::path dir = WorkDir();
    const int mode = data[0] % 3;
    ++data;
    --size;
    if (mode == 0) {
        Write(dir / "in.txt", data, size);
        KXMakeFeature f;
        f.LoadText(BString((dir / "in.txt").string().c_str()));
        const std::string before = Describe(f);
        // Names with line breaks, or blanks that reading strips, cannot survive a text round trip.
        bool plain = true;
        for (char c : before)
            plain = plain && c != ' ';
        if (f.SaveText(BString((dir / "out.txt").string().c_str())) && plain) {
            KXMakeFeature again;
            again.LoadText(BString((dir / "out.txt").string().c_str()));
            if (Describe(again) != before)
                std::abort();
        }
    } else if (mode == 1) {
        Write(dir / "in.bin", data, size);
        KXMakeFeature f;
        f.Load(BString((dir / "in.bin").string().c_str()));
        Describe(f);
    } else {
        // At least one sector, padded to whole sectors.
        std::string image(reinterpret_cast<const char*>(data), size);
        image.resize((image.size() + 511) / 512 * 512 + 512, '\0');
        Write(dir / "image.img", reinterpret_cast<const uint8_t*>(image.data()), image.size());
        BList<BString> none;
        KXRecovery::SetScanFileType(&none);
        BFile file(BString((dir / "image.img").string().c_str()));
        KXDevice* device = KXDevice::GetInstance(BDT_IMAGE);
        if (device->Open(&file)) {
            Host host;
            auto* sweep = new KXDeep(device, &host, 4096);
            IBDevice* deep = sweep->GetDeepDevice();
            sweep->AddParser(PARSER_SIGNATURE, KXCreateSignatureParser(deep, &host));
            sweep->m_ParserType[0] = PARSER_SIGNATURE;
            sweep->Scan();
            sweep->Release();
        }
        device->Release();
    }
    return 0;
}
