// Helpers shared by the FAT analyser tests: images opened as engine devices, a host that records
// progress, catalogue walks into path lists, and whole-file reads through the catalogue.
#pragma once

#include "kx_device.h"
#include "kx_file.h"
#include "kx_file_infor.h"
#include "kx_file_manager.h"

#include <memory>
#include <string>
#include <vector>

namespace korvel::test::fat {

struct DeviceRelease {
    void operator()(KXDevice* d) const
    {
        if (d)
            d->Release();
    }
};
using DevicePtr = std::unique_ptr<KXDevice, DeviceRelease>;

// An image file opened as an engine device of that kind (BDT_IMAGE: the kind is worked out from its
// content). Null when it cannot be opened.
inline DevicePtr OpenImage(const std::string& path, BDeviceType kind = BDT_IMAGE)
{
    BFile file{BString(path.c_str())};
    KXDevice* device = KXDevice::GetInstance(kind);
    if (!device->Open(&file)) {
        device->Release();
        return nullptr;
    }
    return DevicePtr(device);
}

class Host final : public BICallback {
public:
    void Callback(IBDevice*, BCallbackType kind, void* argument) override
    {
        if (kind == CALLBACK_PROGRESS) {
            ++m_Progress;
            m_Last = *static_cast<BScanProgress*>(argument);
        } else if (kind == CALLBACK_FILE) {
            ++m_Files;
        }
    }
    bool IsStop() override { return m_StopAfter >= 0 && ++m_Polls > m_StopAfter; }
    bool Filter(void*) override { return false; }
    bool IsPause() override { return false; }

    long m_StopAfter = -1;  // answer "stop" after this many polls (-1: never)
    long m_Polls = 0;
    u64 m_Progress = 0;
    u64 m_Files = 0;
    BScanProgress m_Last{};
};

struct Found {
    std::string path;  // "/"-joined names below the catalogue root
    std::string name;
    BFileInfor* record;
};

inline std::string Utf8(const BString& s)
{
    BString copy(s);
    return copy.ToStr();
}

// Every record below the root, depth first (iterative).
inline std::vector<Found> Walk(BFileManager* catalogue)
{
    std::vector<Found> out;
    void* root = nullptr;
    if (!catalogue || !catalogue->GetRoot(root))
        return out;
    std::vector<std::pair<BFileInfor*, std::string>> stack;
    for (BFileInfor* c = static_cast<BFileInfor*>(root)->m_Child; c; c = c->m_Brother)
        stack.push_back({c, ""});
    while (!stack.empty()) {
        auto [r, prefix] = stack.back();
        stack.pop_back();
        const std::string name = Utf8(r->m_Name);
        const std::string path = prefix.empty() ? name : prefix + "/" + name;
        out.push_back({path, name, r});
        for (BFileInfor* c = r->m_Child; c; c = c->m_Brother)
            stack.push_back({c, path});
    }
    return out;
}

// The whole file through ReadFile (whole clusters, cut to the size); empty with ok false on failure.
inline std::string ReadAll(BFileManager* catalogue, BFileInfor* record, bool& ok)
{
    const u32 cluster = catalogue->GetDevice()->GetClusterSize();
    const u64 size = record->m_Size;
    std::string bytes((size + cluster - 1) / cluster * cluster, '\0');
    ok = cluster && catalogue->ReadFile(record, 0, reinterpret_cast<u8*>(bytes.data()), u32(bytes.size()));
    bytes.resize(ok ? size : 0);
    return bytes;
}

// The child devices of a device, in tree order, without the signature scan's "Deep" child.
inline std::vector<KXDevice*> Children(KXDevice* device)
{
    std::vector<KXDevice*> out;
    for (IBDevice* c = device->GetChild(); c; c = c->GetBrother()) {
        auto* kx = dynamic_cast<KXDevice*>(c);
        if (kx && Utf8(kx->GetShowName()) != "Deep")
            out.push_back(kx);
    }
    return out;
}

}  // namespace korvel::test::fat
