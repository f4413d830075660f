/*
 * Builds and drives the signature parser. Creation requires a KXDevice and a callback. The
 * constructor reads the device geometry and file manager, then registers a result folder and a
 * carver for each scannable type, plus the common carver. Analyze hands each buffer to the carvers
 * in order, collects every head they report and passes that whole set back to all of them. Finish,
 * clear and restart-offset queries are forwarded to each carver.
 */
#include "kx_analyze_file.h"

#include "kx_deep.h"
#include "kx_deep_bmp.h"
#include "kx_deep_common.h"
#include "kx_deep_doc.h"
#include "kx_deep_jpg.h"
#include "kx_deep_size.h"
#include "kx_device.h"
#include "kx_file_manager.h"
#include "kx_recovery.h"
#include "kx_scanner_registry.h"

// Returns null unless the device is a KXDevice and a callback exists.
KXIRestartPoint* KXCreateSignatureParser(IBDevice* deepChild, BICallback* callback) {
    if (!dynamic_cast<KXDevice*>(deepChild) || !callback)
        return nullptr;
    return new fz_CAnalyzeFile(deepChild, callback);
}

fz_CAnalyzeFile::fz_CAnalyzeFile(IBDevice* device, BICallback* callback) : m_Device(device), m_Callback(callback) {
    // Without a KXDevice the geometry and file manager keep their defaults, so InitParser makes
    // nothing.
    if (auto* kx = dynamic_cast<KXDevice*>(device)) {
        m_Size = device->GetSize();
        m_SectorSize = device->GetSectorSize();
        m_FileManager = kx->GetFileManager();
    }
    InitParser(&GetExNameList());
}

fz_CAnalyzeFile::~fz_CAnalyzeFile() { ClearParser(); }

void fz_CAnalyzeFile::Release() { delete this; }

void fz_CAnalyzeFile::InitParser(BList<BString>* types) {
    if (!types || !m_FileManager)
        return;
    // On a resumed merge the manager's existing root is kept; otherwise a new index is drawn from
    // the shared counter.
    m_RootID = m_FileManager->m_ResumeMerge ? m_FileManager->GetRootID() : KXDeep::GetFileIndex();
    m_FileManager->SetRootID(m_RootID);
    m_FileManager->SetCallback(m_Callback);
    for (u32 i = 0; i < types->Count(); ++i)
        if (CDeepFileSize::IsNeedScan(types->Get(i)))
            AddAnalyze(types->Get(i));
    AddAnalyze(BString(u"COMMON"));
}

void fz_CAnalyzeFile::AddAnalyze(const BString& name) {
    u64 id = KXDeep::GetFileIndex();
    u64 known = 0;
    // When resuming, the folder already made for this type is reused, so earlier results keep
    // their id.
    if (m_FileManager && m_FileManager->m_ResumeMerge)
        known = KXFindRootFolder(m_FileManager, name);
    if (known)
        id = known;
    auto* device = static_cast<KXDevice*>(m_Device);
    IAnalyzeFile* carver = nullptr;
    if (name.ICmp(BString(u"JPG")) == 0)
        carver = new fz_Deep_JPG(device, id);
    else if (name.ICmp(BString(u"BMP")) == 0)
        carver = new fz_Deep_Bitmap(device, id);
    else if (name.ICmp(BString(u"DOC")) == 0)
        carver = new fz_Deep_Doc(device, id);
    else if (name.ICmp(BString(u"XLS")) == 0)
        carver = new KXDeepXls(device, id);
    else if (name.ICmp(BString(u"COMMON")) == 0)
        carver = new BDeepCommon(device);
    if (!carver)
        return;
    // A folder is added only for a new id and only after a carver exists, so unknown names leave
    // no folder.
    if (!known)
        KXAddResultFolder(m_FileManager, id, m_RootID, name);
    m_Carvers.Add(carver);
}

void fz_CAnalyzeFile::ClearParser() {
    for (u32 i = 0; i < m_Carvers.Count(); ++i)
        m_Carvers.Get(i)->Release();
    m_Carvers.Clear();
}

void fz_CAnalyzeFile::GetScanExName(BList<BString>& list) {
    list.Add(BString(u"JPG"));
    list.Add(BString(u"BMP"));
    list.Add(BString(u"DOC"));
    list.Add(BString(u"XLS"));
}

bool fz_CAnalyzeFile::Analyze(u64 offset, KXIAnalyzeBuffer* buffer) {
    if (!buffer)
        return true;
    BList<BCommonFileHead> found;
    for (u32 i = 0; i < m_Carvers.Count(); ++i) {
        // Ends the pass once the buffer reports it is finished.
        if (buffer->IsFinish())
            break;
        // A stop request clears every carver's pending state before leaving.
        if (m_Callback->IsStop()) {
            Clear();
            break;
        }
        m_Carvers.Get(i)->AnalyzeHead(offset, buffer, found);
    }
    // Heads are shared only after every carver has looked, so each carver sees the heads found by
    // the others.
    if (found.Count() != 0)
        for (u32 i = 0; i < m_Carvers.Count(); ++i)
            m_Carvers.Get(i)->FoundFileHead(found);
    return true;
}

bool fz_CAnalyzeFile::AnalyzeFinish(bool flush) {
    for (u32 i = 0; i < m_Carvers.Count(); ++i)
        m_Carvers.Get(i)->AnalyzeFinish(flush);
    return true;
}

void fz_CAnalyzeFile::Clear() {
    for (u32 i = 0; i < m_Carvers.Count(); ++i)
        m_Carvers.Get(i)->Clear();
}

// Passes the offset through the carvers in order, each one receiving the previous carver's answer.
u64 fz_CAnalyzeFile::SafeRestartOffset(u64 offset) {
    for (u32 i = 0; i < m_Carvers.Count(); ++i)
        offset = m_Carvers.Get(i)->SafeRestartOffset(offset);
    return offset;
}
