#pragma once

#include "model/MCSEnterpriseSettings.h"
#include "model/MCSNumber.h"

#include <QJsonValue>
#include <QString>

#include <optional>

// The storage types that set the mode of the whole program; compared as whole texts.
inline const QString MCSStorageTypeBlock = QStringLiteral("BLOCK STORAGE");
inline const QString MCSStorageTypeObject = QStringLiteral("OBJECT STORAGE");

// The organisation the signed-in user belongs to, with its settings.
class MCSEnterprise
{
public:
    // An enterprise read from nothing: every field absent, storage type "BLOCK STORAGE".
    MCSEnterprise();
    explicit MCSEnterprise(const QJsonValue &dictionary);

    const std::optional<MCSNumber> &identifier() const { return m_identifier; }
    const std::optional<QString> &authType() const { return m_authType; }
    const std::optional<QString> &authAddress() const { return m_authAddress; }
    const std::optional<QString> &account() const { return m_account; }
    const std::optional<QString> &domain() const { return m_domain; }
    const std::optional<MCSNumber> &logo() const { return m_logo; }
    const std::optional<QString> &name() const { return m_name; }
    const std::optional<QString> &afpsURL() const { return m_afpsURL; }
    const std::optional<QString> &orgType() const { return m_orgType; }
    const std::optional<MCSNumber> &ferrowType() const { return m_ferrowType; }
    // Always present: "BLOCK STORAGE" when the service sent no text.
    const QString &storageType() const { return m_storageType; }
    const std::optional<QString> &storageAddress() const { return m_storageAddress; }
    const std::optional<MCSEnterpriseSettings> &settings() const { return m_settings; }

    bool isObjectStorage() const { return m_storageType == MCSStorageTypeObject; }

    QString description() const;

private:
    std::optional<MCSNumber> m_identifier;
    std::optional<QString> m_authType;
    std::optional<QString> m_authAddress;
    std::optional<QString> m_account;
    std::optional<QString> m_domain;
    std::optional<MCSNumber> m_logo;
    std::optional<QString> m_name;
    std::optional<QString> m_afpsURL;
    std::optional<QString> m_orgType;
    std::optional<MCSNumber> m_ferrowType;
    QString m_storageType;
    std::optional<QString> m_storageAddress;
    std::optional<MCSEnterpriseSettings> m_settings;
};
