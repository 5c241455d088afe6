/*
 * Formats the pieces from which the model classes assemble their diagnostic descriptions.
 */
#include "model/MCSObject.h"

namespace MCSObject {

QString descriptionHead(const char *className, const void *object)
{
    // The address, in hexadecimal, tells apart two objects with equal contents.
    return QStringLiteral("<%1 0x%2:{").arg(QLatin1StringView(className)).arg(quintptr(object), 0, 16);
}

QString text(const std::optional<QString> &value)
{
    // An empty text prints as nothing, so it stays distinguishable from an absent one.
    return value ? *value : QStringLiteral("(null)");
}

QString text(const std::optional<MCSNumber> &value)
{
    return value ? value->toString() : QStringLiteral("(null)");
}

QString text(const std::optional<QDateTime> &value)
{
    return value ? value->toString(Qt::ISODateWithMs) : QStringLiteral("(null)");
}

QString text(bool value)
{
    return value ? QStringLiteral("YES") : QStringLiteral("NO");
}

} // namespace MCSObject
