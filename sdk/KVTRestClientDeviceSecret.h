#pragma once

#include <QString>

namespace kvt {

// The digest and UUID of the registered device, sent with every API request.
class KVTRestClientDeviceSecret
{
public:
    KVTRestClientDeviceSecret() = default;
    KVTRestClientDeviceSecret(QString digest, QString uuid);

    const QString &digest() const { return m_digest; }
    const QString &uuid() const { return m_uuid; }

    // The digest is a secret of the device: it is shown redacted.
    QString debugDescription() const;

    friend bool operator==(const KVTRestClientDeviceSecret &, const KVTRestClientDeviceSecret &) = default;

private:
    QString m_digest;
    QString m_uuid;
};

} // namespace kvt
