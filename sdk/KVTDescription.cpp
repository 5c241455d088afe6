/*
 * Renders values for debugging so that null, empty and filled secrets can be told apart.
 */
#include "KVTDescription.h"

namespace kvt {

QString KVTDescription::text(const QString &value)
{
    return value.isNull() ? QStringLiteral("nil") : value;
}

QString KVTDescription::secret(const QString &value)
{
    return value.isEmpty() ? text(value) : QStringLiteral("<redacted>");
}

} // namespace kvt
