// KXSerialize: an older serializer kept only as an inert interface. Every operation succeeds without
// doing anything (Init reports false, so no caller can start a session); device trees are saved and
// restored by the checkpoint stream (kx_scan_state.h). Destroying it closes the file it was given.
// Not synchronised; the file stays owned by the caller.
#pragma once

#include "kx_string.h"
#include "kx_types.h"

struct BSerializeNode;

class KXSerialize {
public:
    explicit KXSerialize(IBFile* file) : m_File(file) {}
    ~KXSerialize();
    KXSerialize(const KXSerialize&) = delete;
    KXSerialize& operator=(const KXSerialize&) = delete;

    bool Init(bool) { return false; }
    u32 GetScanType() { return 0; }
    u64 pos();
    bool seek(i64 offset);
    bool BeginSave(u32) { return true; }
    bool BeginLoad(u32, BSerializeNode*) { return true; }
    bool EndSave() { return true; }
    bool EndLoad() { return true; }
    bool Append(void*, u32) { return true; }
    bool Get(void*, u32) { return true; }
    bool AppendString(BString&) { return true; }
    bool GetString(BString&) { return true; }
    bool AppendToFile(u8*, u32) { return true; }
    bool Load(BICallback*) { return true; }
    bool Save(IBFile*) { return true; }

private:
    IBFile* m_File;
};
