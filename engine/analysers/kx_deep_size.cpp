/*
 * Loads the type size table from Data/DeepConfig.txt into the static feature list when the
 * singleton is first built. GetFileTypeSize and IsNeedScan answer from that list, and IsNeedScan
 * throws the bounds away.
 */
#include "kx_deep_size.h"

#include "kx_feature.h"

KXMakeFeature* CDeepFileSize::m_FileTyeList = nullptr;

CDeepFileSize::CDeepFileSize() {
    m_FileTyeList = new KXMakeFeature();
    m_FileTyeList->LoadText(BString(u"Data/DeepConfig.txt"));
}

CDeepFileSize::~CDeepFileSize() {
    delete m_FileTyeList;
    m_FileTyeList = nullptr;
}

CDeepFileSize* CDeepFileSize::GetInstance() {
    static CDeepFileSize sCDeepFileSize;
    return &sCDeepFileSize;
}

bool CDeepFileSize::GetFileTypeSize(BString type, u32& min, u32& max) {
    // Builds the singleton first, so the static list exists before it is read.
    GetInstance();
    return m_FileTyeList && m_FileTyeList->GetFileTypeSize(type, min, max);
}

bool CDeepFileSize::IsNeedScan(BString type) {
    u32 min = 0, max = 0;
    return GetFileTypeSize(type, min, max);
}
