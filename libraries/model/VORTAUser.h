#pragma once

#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>

namespace ferrow {

// A user's large-file transfer account: the user record's "vorta_user", carried unchanged into
// every transfer. The service sends the password encoded with the SDK's keyed path codec; the
// program installs the decoder at start-up. An account that lacks a field, or whose password
// does not decode, is no account. The password goes to the gateway in the transfer commands and
// nowhere else: no description shows it.
struct VORTAUser
{
    QString username;
    QString password;
    qint64 bandrate = 0;
    qint64 bandwidth = 0;

    using PasswordDecoder = std::function<std::optional<QString>(const QString &encoded)>;

    static std::optional<VORTAUser> create(const QJsonValue &dictionary);
    // Without a decoder no password decodes, so no account is built.
    static void setPasswordDecoder(PasswordDecoder decoder);

    // The user record's line for it: "<MCSVORTAUser 0x…: { user=… password=<redacted> … }>".
    QString description() const;
    // The transfers' line for it: "(" username ") bandrate " bandrate " bandwidth " bandwidth.
    QString summary() const;

    friend bool operator==(const VORTAUser &, const VORTAUser &) = default;
};

} // namespace ferrow

// The user record's name for the account.
using MCSVORTAUser = ferrow::VORTAUser;
