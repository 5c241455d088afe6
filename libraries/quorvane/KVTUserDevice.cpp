/*
 * Reads a registration answer strictly into a KVTUserDevice. decode() checks the keys one after
 * another and returns at the first that does not fit, so a half-filled record never leaves it;
 * parseError() puts that key's name into the error text. Unset optional keys stay empty and appear
 * as "nil" in description().
 */
#include "KVTUserDevice.h"

#include <QJsonObject>
#include <QTimeZone>

#include <cmath>

namespace ferrow {

const QString KVTUserDevice::ParseErrorDomain = QStringLiteral("KVTUserDevice.DecodingError");

namespace {

Error parseError(const QString &key, const QString &problem)
{
    return Error(KVTUserDevice::ParseErrorDomain, 0,
                 {{Error::LocalizedDescriptionKey,
                   QStringLiteral("The data couldn't be read because it isn't in the correct format. (%1: %2)")
                       .arg(key, problem)}});
}

} // namespace

QDateTime KVTUserDevice::referenceDate()
{
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
}

Result<KVTUserDevice, Error> KVTUserDevice::decode(const QJsonValue &json)
{
    if (!json.isObject())
        return parseError(QStringLiteral("(root)"), QStringLiteral("expected an object"));
    const QJsonObject object = json.toObject();
    KVTUserDevice device;

    const QJsonValue userID = object.value(QStringLiteral("user_id"));
    if (userID.isUndefined() || userID.isNull())
        return parseError(QStringLiteral("user_id"), QStringLiteral("missing"));
    const double number = userID.toDouble(std::nan(""));
    // 9007199254740992 is 2^53, up to which a double holds whole numbers exactly, so the cast
    // below loses nothing. 42.0 passes, 42.5 truncates to 42 and is refused.
    if (!userID.isDouble() || std::trunc(number) != number || std::fabs(number) > 9007199254740992.0)
        return parseError(QStringLiteral("user_id"), QStringLiteral("expected an integer"));
    device.m_userID = qint64(number);

    // Null counts as missing here, but an empty text is accepted.
    for (const auto &[key, target] : {std::pair{QStringLiteral("digest"), &device.m_digest},
                                      std::pair{QStringLiteral("uuid"), &device.m_uuid}}) {
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull())
            return parseError(key, QStringLiteral("missing"));
        if (!value.isString())
            return parseError(key, QStringLiteral("expected a text"));
        *target = value.toString();
    }

    const QJsonValue description = object.value(QStringLiteral("description"));
    if (!description.isUndefined() && !description.isNull()) {
        if (!description.isString())
            return parseError(QStringLiteral("description"), QStringLiteral("expected a text"));
        device.m_deviceDescription = description.toString();
    }

    const QJsonValue permittedAt = object.value(QStringLiteral("permitted_at"));
    if (!permittedAt.isUndefined() && !permittedAt.isNull()) {
        if (!permittedAt.isDouble() || !std::isfinite(permittedAt.toDouble()))
            return parseError(QStringLiteral("permitted_at"), QStringLiteral("expected a number"));
        // Rounded to the nearest millisecond, since a decimal fraction may sit just below its
        // value in binary: 86400.5 becomes 86400500 ms, that is 2001-01-02 00:00:00.500 UTC.
        device.m_permittedAt = referenceDate().addMSecs(qint64(std::llround(permittedAt.toDouble() * 1000.0)));
    }
    return device;
}

QString KVTUserDevice::description() const
{
    // The three texts go into one arg() call, which fills them in a single pass: a "%3" inside the
    // uuid is not taken for a placeholder.
    return QStringLiteral("<KVTUserDevice :{ userID=%1, digest=<redacted>, uuid=%2, deviceDescription=%3, permittedAt=%4}>")
        .arg(m_userID)
        .arg(m_uuid, m_deviceDescription.value_or(QStringLiteral("nil")),
             m_permittedAt ? m_permittedAt->toString(Qt::ISODateWithMs) : QStringLiteral("nil"));
}

} // namespace ferrow
