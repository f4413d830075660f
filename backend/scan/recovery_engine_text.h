// Small helpers shared by the RecoveryEngine source files: the translation context of the service's
// messages, text conversion to and from the engine's UTF-16 strings, and the scan type of a scan mode.
// Pure functions, callable from any thread.
#pragma once

#include <QCoreApplication>
#include <QString>

#include "kx_string.h"
#include "kx_types.h"

namespace recovery {

inline QString trRecovery(const char* text)
{
    return QCoreApplication::translate("Recovery", text);
}

// Said when a scan that carves by signature cannot load its feature nodes: without them it would
// find nothing and look successful.
inline QString featureFileMissingText()
{
    return trRecovery("无法加载文件特征库 Data/Feature.txt，签名扫描无法进行。");
}

inline QString toQString(const BString& text)
{
    return QString::fromUtf16(text.Buffer(), qsizetype(text.Length()));
}

inline BString toBString(const QString& text)
{
    return BString(reinterpret_cast<const char16_t*>(text.utf16()));
}

// The engine scan type of a scan mode: 1 deleted files, 2 rebuild, 3 raw signatures, any other full.
inline BScanType scanTypeFor(int mode)
{
    switch (mode) {
    case 1: return BST_DELETED;
    case 2: return BST_REBUILD;
    case 3: return BST_RAW;
    default: return BST_FULL;
    }
}

}  // namespace recovery
