#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace ferrow {

// One device registration: the digest the service issued when this machine was registered, and
// for which host and user. Immutable; records are told apart by identity (the store holds them
// as shared pointers), not by their fields.
//
// Shared with FerrowAuthenticator, which reads and writes the same stored list: keep this file
// free of anything but QtCore and platform/core.
class DeviceSecret
{
public:
    DeviceSecret(QString digest, std::optional<QString> email, QString host, QString login);

    const QString &digest() const { return m_digest; }
    const std::optional<QString> &email() const { return m_email; }
    const QString &host() const { return m_host; }
    const QString &login() const { return m_login; }

    // The stored form: "digest", "host", "login" and, only when there is one, "email".
    QJsonObject toJson() const;
    // None unless "digest", "host" and "login" are texts and "email" is absent or a text.
    static std::optional<DeviceSecret> fromJson(const QJsonObject &object);

    // For logs. The digest is a credential of the device and is never shown.
    QString description() const;

private:
    QString m_digest;
    std::optional<QString> m_email;
    QString m_host;
    QString m_login;
};

} // namespace ferrow
