// Shared by the signature-scan tests: a working folder holding the engine's "Data" files, an image
// device over bytes, a host, and a signature sweep whose results are read back as plain values.
#pragma once

#include "kx_analyze_file.h"
#include "kx_deep.h"
#include "kx_device.h"
#include "kx_file_manager.h"
#include "fixtures.h"
#include "kx_recovery.h"
#include "kx_scanner_registry.h"
#include "memory_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace carving {

namespace fs = std::filesystem;

inline fs::path SourceDir() {
    return fs::path(korvel::test::sourceDir());
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The process works in one folder for its whole life: the size table of the typed carvers is loaded
// once per process from "Data/DeepConfig.txt" there. Feature files are rewritten per test.
class DataFolder {
public:
    static DataFolder& Get() {
        static DataFolder folder;
        return folder;
    }
    fs::path Data() const { return m_Root / "Data"; }
    // Installs the built-in feature file, or the given text, and the given user feature file (none
    // when empty).
    void UseFeatures(const std::string& feature = {}, const std::string& user = {}) {
        fs::current_path(m_Root);
        if (feature.empty())
            fs::copy_file(SourceDir() / "resources/config/Feature.txt", Data() / "Feature.txt",
                          fs::copy_options::overwrite_existing);
        else
            WriteFile(Data() / "Feature.txt", feature);
        std::error_code ec;
        fs::remove(Data() / "UserFeature.txt", ec);
        if (!user.empty())
            WriteFile(Data() / "UserFeature.txt", user);
        BList<BString> none;
        KXRecovery::SetScanFileType(&none);  // every type of the feature file
    }

private:
    DataFolder() {
        std::string tmpl = (fs::temp_directory_path() / "kx_carving_XXXXXX").string();
        m_Root = mkdtemp(tmpl.data());
        fs::create_directories(Data());
        fs::copy_file(SourceDir() / "resources/config/DeepConfig.txt", Data() / "DeepConfig.txt",
                      fs::copy_options::overwrite_existing);
        fs::current_path(m_Root);
    }
    ~DataFolder() {
        std::error_code ec;
        fs::remove_all(m_Root, ec);
    }
    fs::path m_Root;
};

class Host final : public BICallback {
public:
    void Callback(IBDevice*, BCallbackType kind, void* argument) override {
        if (kind == CALLBACK_FILE)
            ++m_FileEvents;
        (void)argument;
    }
    bool IsStop() override {
        ++m_Polls;
        return m_StopAt != 0 && m_Polls >= m_StopAt;
    }
    bool Filter(void*) override { return false; }
    bool IsPause() override { return false; }
    u32 m_Polls = 0;
    u32 m_StopAt = 0;  // IsStop is true from this poll on; 0 = never
    u32 m_FileEvents = 0;
};

// One carved file as the tests see it.
struct Carved {
    std::string name;
    std::string folder;
    u64 folderId = 0;
    u64 id = 0;
    u64 firstSector = 0;
    u64 size = 0;
    std::string ext() const { return name.substr(name.rfind('.') + 1); }
};

// An image device over bytes with 512-byte sectors (or those of a trailer).
class Image {
public:
    explicit Image(std::vector<u8> bytes) : m_Bytes(std::make_shared<std::vector<u8>>(std::move(bytes))) {
        korvel::test::MemoryFile file(m_Bytes, false, BString(u"carve.img"));
        m_Device = KXDevice::GetInstance(BDT_IMAGE);
        if (!m_Device->Open(&file)) {
            m_Device->Release();
            m_Device = nullptr;
        }
    }
    ~Image() {
        if (m_Device)
            m_Device->Release();
    }
    KXDevice* Device() const { return m_Device; }
    const std::vector<u8>& Bytes() const { return *m_Bytes; }

    // Runs a signature sweep with that buffer length; returns its restart offset.
    u64 Scan(Host& host, u32 bufferBytes = 1u << 20, u64 restartOffset = 0) {
        auto* sweep = new KXDeep(m_Device, &host, bufferBytes);
        IBDevice* deep = sweep->GetDeepDevice();
        sweep->AddParser(PARSER_SIGNATURE, KXCreateSignatureParser(deep, &host));
        sweep->m_ParserType[0] = PARSER_SIGNATURE;
        if (restartOffset) {
            sweep->m_RestartOffset = restartOffset;
            sweep->m_Part = restartOffset / m_Device->GetSectorSize();
        }
        sweep->Scan();
        const u64 restart = sweep->m_RestartOffset;
        sweep->Release();
        return restart;
    }

    KXDevice* Deep() const {
        for (IBDevice* c = m_Device->GetChild(); c; c = c->GetBrother())
            if (c->GetShowName().ICmp(BString(u"Deep")) == 0)
                return dynamic_cast<KXDevice*>(c);
        return nullptr;
    }

    // Every file of the "Deep" catalogue, in tree order.
    std::vector<Carved> Results() const {
        std::vector<Carved> out;
        KXDevice* deep = Deep();
        if (!deep)
            return out;
        BFileManager* manager = deep->GetFileManager();
        void* root = nullptr;
        if (!manager->GetRoot(root))
            return out;
        std::vector<BFileInfor*> stack{static_cast<BFileInfor*>(root)};
        while (!stack.empty()) {
            BFileInfor* r = stack.back();
            stack.pop_back();
            for (BFileInfor* c = r->m_Child; c; c = c->m_Brother)
                stack.push_back(c);
            if (!BFileInfor::IsFile(r))
                continue;
            Carved c;
            c.name = BString(r->m_Name).ToStr();
            c.folder = r->m_Parent ? BString(r->m_Parent->m_Name).ToStr() : "";
            c.folderId = r->m_ParentID;
            c.id = r->m_ID;
            u64 count = 0;
            if (r->m_RunList)
                r->m_RunList->GetNormal(c.firstSector, count);
            c.size = r->m_Size;
            out.push_back(c);
        }
        return out;
    }

    // The bytes a result reads back through its catalogue.
    std::string ReadBack(const Carved& c) const {
        BFileManager* manager = Deep()->GetFileManager();
        void* root = nullptr;
        manager->GetRoot(root);
        std::vector<BFileInfor*> stack{static_cast<BFileInfor*>(root)};
        while (!stack.empty()) {
            BFileInfor* r = stack.back();
            stack.pop_back();
            for (BFileInfor* k = r->m_Child; k; k = k->m_Brother)
                stack.push_back(k);
            if (BFileInfor::IsFile(r) && r->m_ID == c.id) {
                std::string bytes((r->m_Size + 511) / 512 * 512, '\0');
                if (!manager->ReadFile(r, 0, reinterpret_cast<u8*>(bytes.data()), u32(bytes.size())))
                    return {};
                bytes.resize(r->m_Size);
                return bytes;
            }
        }
        return {};
    }

private:
    std::shared_ptr<std::vector<u8>> m_Bytes;
    KXDevice* m_Device = nullptr;
};

// Bytes that match no carver: a repeating pattern whose sectors start with 0x5A.
inline std::vector<u8> Filler(u64 size) {
    std::vector<u8> v(size);
    for (u64 i = 0; i < size; ++i)
        v[i] = u8(0x5A ^ (i % 251 == 0 ? 0 : (i * 7) & 0x3F));
    return v;
}

inline void Put(std::vector<u8>& image, u64 at, const std::vector<u8>& bytes) {
    std::memcpy(image.data() + at, bytes.data(), bytes.size());
}

inline const Carved* At(const std::vector<Carved>& all, u64 sector) {
    for (const Carved& c : all)
        if (c.firstSector == sector)
            return &c;
    return nullptr;
}

}  // namespace carving
