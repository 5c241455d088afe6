#pragma once

#include <QString>

class MCSVORTAUser;

namespace ferrow {

// The large-file transfer account of the signed-in user, as the transfers carry it. The password
// goes to the gateway in the transfer commands and nowhere else: no description shows it.
struct VORTAUser
{
    QString username;
    QString password;
    qint64 bandrate = 0;
    qint64 bandwidth = 0;

    static VORTAUser from(const MCSVORTAUser &user);

    // "(" username ") bandrate " bandrate " bandwidth " bandwidth
    QString description() const;

    friend bool operator==(const VORTAUser &, const VORTAUser &) = default;
};

} // namespace ferrow
