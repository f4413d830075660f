#include "rtf_text.h"

namespace recovery {

QString rtfText(const QByteArray&, bool* invalid)
{
    if (invalid)
        *invalid = false;
    return {};
}

}  // namespace recovery
