// The size table of the typed carvers: the MIN and MAX of "Data/DeepConfig.txt" by type name. Whether a
// typed carver is made at all depends on the table listing its type.
//
// Threading: the table is loaded once, on first use of any operation, through a function-local static
// (thread-safe initialisation); afterwards it is only read. A changed file takes effect in a new process.
#pragma once

#include "kx_string.h"
#include "kx_types.h"

class KXMakeFeature;

class CDeepFileSize {
public:
    // The one instance, loading the table on first use.
    static CDeepFileSize* GetInstance();
    // Bounds of the first node whose extension equals type ignoring case; false (nothing written) if none.
    static bool GetFileTypeSize(BString type, u32& min, u32& max);
    // Whether the table has a node for type (ignoring case).
    static bool IsNeedScan(BString type);

    CDeepFileSize(const CDeepFileSize&) = delete;
    CDeepFileSize& operator=(const CDeepFileSize&) = delete;

private:
    CDeepFileSize();
    ~CDeepFileSize();

    static KXMakeFeature* m_FileTyeList;
};
