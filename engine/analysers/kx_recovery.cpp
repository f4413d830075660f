/*
 * Picks and builds scan objects for the host and keeps the process-wide file-type selection. For
 * quick deleted-file scans it uses the registry's per-file-system creators; every other scan is a
 * KXDeep sweep loaded with a list of parser kinds. Scans that carve by signature are refused
 * before any object is made when no feature can be loaded. The selection g_ExNameList is filled
 * from the feature file by GetExNameList whenever it is found empty, and SetScanFileType replaces
 * it.
 */
#include "kx_recovery.h"

#include "kx_deep.h"
#include "kx_device.h"
#include "kx_device_enum.h"
#include "kx_file.h"
#include "kx_feature.h"
#include "kx_file_manager.h"
#include "kx_scanner_registry.h"
#include "kx_util.h"

BList<BString> g_ExNameList;

namespace {

constexpr char16_t kFeatureFile[] = u"Data/Feature.txt";

// Parser kinds of the sweeps the factory makes; PARSER_NONE ends a list.
using KindList = std::initializer_list<KXParserType>;

// Builds a sweep on the device and gives it the parser kinds in the order listed; for example,
// {PARSER_NTFS, PARSER_SIGNATURE} yields a two-entry list. The caller owns the result and frees it
// with Release.
IBScan* MakeSweep(IBDevice* device, BICallback* callback, KindList kinds) {
    auto* sweep = new KXDeep(device, callback);
    BList<KXParserType> list;
    for (KXParserType kind : kinds)
        list.Add(kind);
    sweep->InitParser(list);
    return sweep;
}

}  // namespace

IBDeviceEnum* KXRecovery::GetDeviceEnum() { return KXDeviceEnum::GetInstance(); }

IBScan* KXRecovery::CreateScanObject(IBDevice* device, BICallback* callback, BScanType kind,
                                     BFileSystemType /*ignored*/) {
    if (!device || !callback)
        return nullptr;
    // This check comes before the file-system switch, so full and raw scans fail the same way on
    // every file system. Each call reads the feature file again.
    if (ScanCarves(kind) && !CanLoadFeatures())
        return nullptr;
    // The device's recognised type decides the scanner; the BFileSystemType argument plays no
    // part.
    const u32 fs = device->GetFileSystemType();
    switch (kind) {
    case BST_DELETED:
        switch (fs) {
        case BFS_NTFS: return KXCreateNtfsDelScan(device, callback);
        case BFS_FAT32: return KXCreateFat32DelScan(device, callback);
        // FAT16 has no quick creator, so a sweep with only the FAT parser is returned instead.
        case BFS_FAT16: return MakeSweep(device, callback, {PARSER_FAT});
        case BFS_EXFAT: return KXCreateExFatDelScan(device, callback);
        default: return nullptr;  // unknown, HFS+ and anything else: no quick scan
        }
    case BST_FULL:
        switch (fs) {
        case BFS_NTFS: return MakeSweep(device, callback, {PARSER_NTFS, PARSER_SIGNATURE});
        case BFS_FAT32:
        case BFS_FAT16: return MakeSweep(device, callback, {PARSER_FAT, PARSER_SIGNATURE});
        case BFS_EXFAT: return MakeSweep(device, callback, {PARSER_EXFAT, PARSER_SIGNATURE});
        default:
            // Unknown and HFS+ volumes get every rebuild parser plus carving.
            return MakeSweep(device, callback, {PARSER_NTFS, PARSER_EXFAT, PARSER_FAT, PARSER_SIGNATURE});
        }
    case BST_REBUILD:
        switch (fs) {
        case BFS_NTFS: return MakeSweep(device, callback, {PARSER_NTFS});
        case BFS_FAT32:
        case BFS_FAT16: return MakeSweep(device, callback, {PARSER_FAT});
        case BFS_EXFAT: return MakeSweep(device, callback, {PARSER_EXFAT});
        // On an unknown file system all three rebuild parsers are tried; HFS+ falls to default.
        case BFS_UNKNOWN: return MakeSweep(device, callback, {PARSER_NTFS, PARSER_EXFAT, PARSER_FAT});
        default:
            // No rebuild of HFS+; the sweep is still made and released, because making it resets the
            // result counter (unless the device is being resumed).
            (new KXDeep(device, callback))->Release();
            return nullptr;
        }
    case BST_RAW:
        return MakeSweep(device, callback, {PARSER_SIGNATURE});
    default:
        return nullptr;
    }
}

void KXRecovery::DeleteScanObject(IBScan* scan) {
    if (scan)
        scan->Release();
}

bool KXRecovery::GetFileManagerFromFileID(void* fileId, void** out) {
    if (!out)
        return false;
    if (!fileId) {
        *out = nullptr;
        return false;
    }
    *out = static_cast<BFileInfor*>(fileId)->m_Manager;
    return true;
}

bool KXRecovery::GetFeatureExName(BList<BString>* out) {
    // This may load the feature file, so the first call can fill the global selection.
    BList<BString>& selected = GetExNameList();
    if (out)
        for (u32 i = 0; i < selected.Count(); ++i)
            out->Add(selected.Get(i));
    return true;
}

bool KXRecovery::SetScanFileType(BList<BString>* in) {
    // The selection is cleared even for a null in, so passing null or an empty list makes the next
    // GetExNameList refill it from the feature file.
    g_ExNameList.Clear();
    if (in)
        for (u32 i = 0; i < in->Count(); ++i)
            g_ExNameList.Add(in->Get(i));
    return true;
}

IBFile* KXRecovery::CreateFileObjWin(BString path) { return new BFile(path, false); }

void KXRecovery::DeleteFileObj(IBFile* file) {
    if (file)
        file->Release();
}

bool KXRecovery::MakeFeature(BList<IBFile*>* samples, BString path) {
    KXMakeFeature features;
    features.SetFileList(samples);
    BList<BFileFeature*>* made = features.Make();
    // A null or empty result means nothing was learned, and nothing is written.
    if (!made || made->Count() == 0)
        return false;
    features.SaveText(path);
    return true;
}

bool KXRecovery::CanLoadFeatures() {
    KXMakeFeature features;
    // A fresh object is used on each call, so nothing is cached between checks.
    return features.LoadText(BString(kFeatureFile));
}

void GetAppExNameList(BList<BString>& out) {
    KXMakeFeature features;
    features.LoadText(BString(kFeatureFile));
    if (BList<BFileFeature*>* nodes = features.GetFeatureList())
        for (u32 i = 0; i < nodes->Count(); ++i)
            out.Add(nodes->Get(i)->m_ExName);
}

BList<BString>& GetExNameList() {
    // The list refills whenever it is empty. If the feature file yields no names, the list stays
    // empty and every call reads the file again.
    if (g_ExNameList.Count() == 0)
        GetAppExNameList(g_ExNameList);
    return g_ExNameList;
}
