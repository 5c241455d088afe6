#pragma once

#include "core/Error.h"
#include "core/Result.h"

#include <QDateTime>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace ferrow {

// The registration record the service returns for a device: "user_id" (integer), "digest" and
// "uuid" (texts), optional "description" (text) and optional "permitted_at", the moment an
// administrator permitted the device as seconds since 2001-01-01 00:00:00 UTC. Read strictly: a
// present value of another type makes the whole record unreadable (a date written as text is
// refused, not guessed at). Other keys are ignored.
//
// Shared with FerrowAuthenticator: keep this file free of anything but QtCore and platform/core.
class KVTUserDevice
{
public:
    // The record, or a parse error (domain ParseErrorDomain) naming the key at fault.
    static Result<KVTUserDevice, Error> decode(const QJsonValue &json);

    static const QString ParseErrorDomain;

    qint64 userID() const { return m_userID; }
    const QString &digest() const { return m_digest; }
    const QString &uuid() const { return m_uuid; }
    const std::optional<QString> &deviceDescription() const { return m_deviceDescription; }
    const std::optional<QDateTime> &permittedAt() const { return m_permittedAt; }

    // For logs. The digest is the device's credential and is shown redacted.
    QString description() const;

    // The reference date of "permitted_at".
    static QDateTime referenceDate();

private:
    KVTUserDevice() = default;

    qint64 m_userID = 0;
    QString m_digest;
    QString m_uuid;
    std::optional<QString> m_deviceDescription;
    std::optional<QDateTime> m_permittedAt;
};

} // namespace ferrow
