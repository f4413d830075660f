// The engine's front door: static operations through which the host reaches the device list, makes
// and destroys scan objects, maps a file id to its catalogue and chooses the signature-scan file types.
//
// Threading: every operation runs on the engine worker thread. g_ExNameList is unlocked process-wide
// state: the host replaces it (SetScanFileType) only between scans; a sweep reads it when it builds
// its parsers.
#pragma once

#include "kx_list.h"
#include "kx_string.h"
#include "kx_types.h"

class IBDeviceEnum;

// File types (extensions without dot, as after "EXNAME=" in the feature file) that the next
// signature scan looks for; empty at start, filled from the feature file on first use.
extern BList<BString> g_ExNameList;

class KXRecovery {
public:
    // The process-wide device list.
    static IBDeviceEnum* GetDeviceEnum();
    // The scan object for this scan kind on this device's own file system (the fs argument is not
    // consulted). Null for a null device or callback, a kind outside 1 to 4, the combinations that
    // have no scan, a scanner that cannot be made, and a scan that carves (full and raw) when the
    // feature file yields no node (CanLoadFeatures): such a scan would find nothing and look
    // successful.
    static IBScan* CreateScanObject(IBDevice* device, BICallback* callback, BScanType kind,
                                    BFileSystemType ignored);
    static void DeleteScanObject(IBScan* scan);
    // out = the record's owning catalogue; false (out = null) for a null id.
    static bool GetFileManagerFromFileID(void* fileId, void** out);
    // Appends a copy of every selected file type to out (filling the selection from the feature file
    // when it is empty); true.
    static bool GetFeatureExName(BList<BString>* out);
    // Replaces the selection by copies of in; true. An empty selection means every type of the
    // feature file.
    static bool SetScanFileType(BList<BString>* in);
    // A new local file object for the path, not opened; free it with DeleteFileObj.
    static IBFile* CreateFileObjWin(BString path);
    static void DeleteFileObj(IBFile* file);
    // True when "Data/Feature.txt" (relative to the working directory) can be read and holds at least
    // one node; the signature scan cannot run without it.
    static bool CanLoadFeatures();
    // Whether scans of this kind carve files by signature (and so need the feature file).
    static bool ScanCarves(BScanType kind) { return kind == BST_FULL || kind == BST_RAW; }
    // Learns features from sample files and writes them to path; true when at least one was made.
    static bool MakeFeature(BList<IBFile*>* samples, BString path);
};

// Appends the EXNAME of every node of "Data/Feature.txt" (relative to the working directory), in
// file order; nodes marked SCAN=NO are left out. A missing or unreadable file appends nothing.
void GetAppExNameList(BList<BString>& out);
// The selection, filled first from the feature file when it is empty.
BList<BString>& GetExNameList();
