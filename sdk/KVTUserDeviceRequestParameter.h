#pragma once

#include <QString>
#include <QVariantMap>

namespace kvt {

// The body of a device registration request.
class KVTUserDeviceRequestParameter
{
public:
    KVTUserDeviceRequestParameter() = default;
    KVTUserDeviceRequestParameter(QString detail, QString uuid, QString os, QString version, QString deviceDescription);

    const QString &detail() const { return m_detail; }
    const QString &uuid() const { return m_uuid; }
    const QString &os() const { return m_os; }
    const QString &version() const { return m_version; }
    const QString &deviceDescription() const { return m_deviceDescription; }

    // "detail", "description", "os", "uuid" and "version". A missing text goes out as an empty
    // one: the service then refuses the registration with its own error.
    QVariantMap dictionary() const;
    QString debugDescription() const;

private:
    QString m_detail;
    QString m_uuid;
    QString m_os;
    QString m_version;
    QString m_deviceDescription;
};

} // namespace kvt
