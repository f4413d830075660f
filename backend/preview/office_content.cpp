#include "office_content.h"

namespace recovery {

OfficeContent readOfficeContent(const QByteArray&, const QString&, bool)
{
    return {};
}

}  // namespace recovery
