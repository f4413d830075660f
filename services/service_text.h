// The translation context of the services' user-facing texts. Catalogs look texts up by source text.
#pragma once

#include <QCoreApplication>
#include <QString>

namespace recovery::services {

inline QString trRecovery(const char* text)
{
    return QCoreApplication::translate("Recovery", text);
}

}  // namespace recovery::services
