// catalogue_bench: fills one device's result catalogue with N records (default 1,000,000) shaped like a
// real volume: 1% folders, files spread over them, names of realistic length (UTF-16, 6 to 40 units,
// some non-ASCII), one to three data runs per file. Prints the time per record and the memory the
// catalogue holds per record (peak RSS growth / records; goal below 256 bytes).
//
//   catalogue_bench [RECORDS]
#include "kx_device.h"
#include "kx_file_manager.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace {

// Kilobytes of one /proc/self/status field (VmRSS, VmHWM).
double StatusKiB(const char* field) {
    // Reads the whole status file on each call and returns the number after the first line that
    // starts with "field:". For example, "VmRSS:   8200 kB" gives 8200. A missing field or an
    // unreadable file yields 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::strtod(line.c_str() + key.size(), nullptr);
    return 0;
}

class QuietHost final : public BICallback {
public:
    // Counts only CALLBACK_FILE notifications, which the output prints as "reported" beside the
    // catalogue's own record count.
    void Callback(IBDevice*, BCallbackType kind, void*) override { m_Files += kind == CALLBACK_FILE; }
    bool IsStop() override { return false; }
    bool Filter(void*) override { return false; }
    bool IsPause() override { return false; }
    u64 m_Files = 0;
};

BString MakeName(std::mt19937_64& rng, u64 id, bool folder) {
    static const char16_t* const kStems[] = {u"IMG_", u"DSC", u"report ", u"Rechnung-", u"照片", u"backup_",
                                             u"notes", u"Screenshot ", u"résumé", u"data"};
    static const char16_t* const kExts[] = {u".jpg", u".png", u".docx", u".pdf", u".txt", u".mp4", u".xlsx", u".zip"};
    // A name is a stem, the decimal id, 0 to 23 random lowercase letters, then an extension for
    // files only. Stem "DSC", id 100 and no padding give the 6-unit folder name "DSC100".
    std::u16string name = kStems[rng() % 10];
    const std::string digits = std::to_string(id);
    for (char c : digits)
        name.push_back(char16_t(c));
    const u32 pad = u32(rng() % 24);  // total lengths of about 6 to 40 units
    for (u32 i = 0; i < pad; ++i)
        name.push_back(char16_t(u'a' + rng() % 26));
    if (!folder)
        name += kExts[rng() % 8];
    return BString(name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const u64 records = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    // One folder per hundred records plus one, so even a count below 100 gets a folder; 1,000,000
    // records give 10,001 folders with ids 100 to 10,100.
    const u64 folders = records / 100 + 1;
    // The seed is fixed, so every run builds the same catalogue and timings compare across runs.
    std::mt19937_64 rng(42);

    KXDevice* device = KXDevice::GetInstance(BDT_VOLUME);
    device->SetShowName(BString(u"Bench"));
    BFileManager* catalogue = device->GetFileManager();
    QuietHost host;
    catalogue->SetCallback(&host);
    // Every folder below names 5 as its parent.
    catalogue->SetRootID(5);
    catalogue->InitTree();

    const double rssBefore = StatusKiB("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    // Ids count up from 100 and are never reused, so every added record's id is distinct.
    u64 nextId = 100;
    for (u64 f = 0; f < folders; ++f) {
        BFileInfor* r = BFileInfor::MakeFileInfor();
        r->m_ID = nextId++;
        r->m_ParentID = 5;
        r->m_Name = MakeName(rng, r->m_ID, true);
        r->m_Attributes = BFA_DIRECTORY;
        catalogue->AddFile(r, ADD_NO_SAME_CHECK);
    }
    u64 cluster = 1000;
    for (u64 i = folders; i < records; ++i) {
        BFileInfor* r = BFileInfor::MakeFileInfor();
        r->m_ID = nextId++;
        // The parent is one of the folders just made: 100 plus a value below folders.
        r->m_ParentID = 100 + rng() % folders;
        r->m_Name = MakeName(rng, r->m_ID, false);
        // About one file in four also carries BFA_DELETED.
        r->m_Attributes = u32(BFA_FILE) | ((rng() % 4 == 0) ? u32(BFA_DELETED) : 0u);
        const u32 runs = 1 + u32(rng() % 3);
        u64 total = 0;
        KXRunList* last = nullptr;
        for (u32 k = 0; k < runs; ++k) {
            const u64 count = 1 + rng() % 64;
            KXRunList* run = KXRunList::MakeNormalRun(cluster, count);
            // The next run starts 0 to 7 clusters past this one's end, so runs of one file and of
            // consecutive files never overlap.
            cluster += count + rng() % 8;
            total += count;
            if (last)
                last->m_Next = run;
            else
                r->m_RunList = run;
            last = run;
        }
        // The size ends inside the last cluster: 10 clusters give 40,960 bytes less 0 to 4,095, so
        // 36,865 to 40,960.
        r->m_Size = total * 4096 - rng() % 4096;
        catalogue->AddFile(r, ADD_NO_SAME_CHECK);
    }
    // Called inside the timed span, so its cost counts toward ns_per_record.
    catalogue->ProcessNoParentFolder();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double peak = StatusKiB("VmHWM");
    // Peak growth in KiB turned into bytes per record: 200 MiB of growth over 1,000,000 records is
    // 209,715,200 / 1,000,000, about 209.7 bytes, inside the 256-byte goal.
    const double perRecord = (peak - rssBefore) * 1024.0 / double(records);

    std::printf("records=%" PRIu64 " attached=%" PRIu64 " reported=%" PRIu64 " seconds=%.3f ns_per_record=%.0f "
                "bytes_per_record=%.1f peak_rss_MiB=%.1f (goal: bytes_per_record < 256)\n",
                records, catalogue->GetRecordCount(), host.m_Files, seconds, seconds * 1e9 / double(records),
                perRecord, peak / 1024.0);
    const auto freeStart = std::chrono::steady_clock::now();
    // Release is timed on its own, after the figures are printed, so tearing the catalogue down
    // does not affect the record rate.
    device->Release();
    std::printf("release_seconds=%.3f\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - freeStart).count());
    return 0;
}
