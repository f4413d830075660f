#include "safe_office_archive.h"

namespace recovery {

SafeOfficeArchive::SafeOfficeArchive(const QByteArray& data)
{
    buffer.setData(data);
}

bool SafeOfficeArchive::initialize(QString*) { return false; }
QByteArray SafeOfficeArchive::read(const QString&, QString*, bool) { return {}; }
QStringList SafeOfficeArchive::matching(const QRegularExpression&) const { return {}; }

}  // namespace recovery
