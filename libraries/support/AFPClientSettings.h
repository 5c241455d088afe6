#pragma once

#include <QJsonObject>
#include <QString>

namespace ferrow {

// The relay settings of one host, from its entry of the host table.
class AFPClientSettings
{
public:
    // Reads "stone_host_port", "stone_sport" (required texts), "stone_health_check" (truth
    // value, false by default) and "stone_health_check_port" (text, empty by default). A
    // missing or mistyped required key is a packaging error of the host table and stops the
    // program.
    explicit AFPClientSettings(const QJsonObject &dictionary);

    // The relay's target, handed to the relay as its host.
    const QString &stoneHostPort() const { return m_stoneHostPort; }
    // The relay's port on this machine.
    const QString &stoneSPort() const { return m_stoneSPort; }
    bool stoneEnableHelthCheck() const { return m_stoneEnableHelthCheck; }
    const QString &stoneHelthCheckPort() const { return m_stoneHelthCheckPort; }

    // The relay's port as a number. A "stone_sport" that is no port number (empty, not
    // decimal digits, out of range) is a packaging error of the host table and stops the
    // program.
    int securePort() const;
    // "<AFPClientSettings :{ stoneHostPort=…, stoneSPort=…, stoneEnableHelthCheck=…,
    // stoneHelthCheckPort=…}>"
    QString description() const;

private:
    QString m_stoneHostPort;
    QString m_stoneSPort;
    bool m_stoneEnableHelthCheck = false;
    QString m_stoneHelthCheckPort;
};

} // namespace ferrow
