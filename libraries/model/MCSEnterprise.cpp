/*
 * Reads the enterprise from a JSON value and prints it. Every field may be absent except the
 * storage type, which both constructors fill so that isObjectStorage() has a text to compare.
 */
#include "model/MCSEnterprise.h"

#include "model/JSONDictionary.h"
#include "model/MCSObject.h"

MCSEnterprise::MCSEnterprise()
    : m_storageType(MCSStorageTypeBlock)
{
}

MCSEnterprise::MCSEnterprise(const QJsonValue &dictionary)
{
    // There is no early return for a value that is no dictionary: the storage type below must
    // still get its default.
    const JSONDictionary reader(dictionary);
    m_identifier = reader.number("id");
    m_authType = reader.string("auth_type");
    m_authAddress = reader.string("auth_address");
    m_account = reader.string("account");
    m_domain = reader.string("domain");
    m_logo = reader.number("logo");
    m_name = reader.string("name");
    m_afpsURL = reader.string("afps_url");
    m_orgType = reader.string("org_type");
    m_ferrowType = reader.number("ferrow_type");
    const auto storageType = reader.string("storage_type");
    m_storageAddress = reader.string("storage_address");
    // An empty settings dictionary gives settings with no section set, a missing one gives no
    // settings.
    if (const auto settings = reader.dictionary("settings"))
        m_settings = MCSEnterpriseSettings(*settings);
    // Only an absent text is replaced; an unknown or empty one would be kept and count as not
    // being object storage.
    m_storageType = storageType.value_or(MCSStorageTypeBlock);
}

QString MCSEnterprise::description() const
{
    using namespace MCSObject;
    QString result = descriptionHead("MCSEnterprise", this);
    result += QStringLiteral("identifier=%1; authType=%2; authAddress=%3; account=%4; domain=%5; logo=%6; name=%7; "
                             "afpsURL=%8; orgType=%9; ")
                  .arg(text(m_identifier), text(m_authType), text(m_authAddress), text(m_account), text(m_domain),
                       text(m_logo), text(m_name), text(m_afpsURL), text(m_orgType));
    result += QStringLiteral("ferrowType=") + text(m_ferrowType) + QStringLiteral("; storageType=") + m_storageType
        + QStringLiteral("; storageAddress=") + text(m_storageAddress) + QStringLiteral("; ");
    result += descriptionWithExtraObject(m_settings, QStringLiteral("settings"));
    return result + QStringLiteral("}>");
}
