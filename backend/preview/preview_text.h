// The translation context of the preview's texts.
#pragma once

#include <QCoreApplication>
#include <QString>

namespace recovery {

inline QString trPreview(const char* text)
{
    return QCoreApplication::translate("Recovery", text);
}

}  // namespace recovery
