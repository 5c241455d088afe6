#include "DeviceSecretRepogitory.h"

#include "core/Keychain.h"
#include "core/Log.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace ferrow {

const QString DeviceSecretRepogitory::serviceName = QStringLiteral("Ferrow Device Restriction");
const QString DeviceSecretRepogitory::key = QStringLiteral("DeviceSecret");

DeviceSecretRepogitory &DeviceSecretRepogitory::shared()
{
    static DeviceSecretRepogitory repository;
    return repository;
}

DeviceSecretRepogitory::Record DeviceSecretRepogitory::find(const DeviceSecretKey &by) const
{
    LOG_INFO(QStringLiteral("[DeviceSecretRepogitory] find"));
    const auto match = std::find_if(m_array.begin(), m_array.end(), [&by](const Record &secret) {
        return secret->host() == by.host && (secret->login() == by.login || secret->email() == by.login);
    });
    return match == m_array.end() ? nullptr : *match;
}

void DeviceSecretRepogitory::add(const Record &secret)
{
    if (!secret || std::find(m_array.begin(), m_array.end(), secret) != m_array.end())
        return;
    m_array.push_back(secret);
}

std::optional<Error> DeviceSecretRepogitory::update(const Record &secret)
{
    LOG_INFO(QStringLiteral("[DeviceSecretRepogitory] update"));
    if (!secret)
        return std::nullopt;
    remove(secret->login(), std::nullopt, secret->host());
    add(secret);
    return save();
}

std::optional<Error> DeviceSecretRepogitory::save()
{
    LOG_INFO(QStringLiteral("[DeviceSecretRepogitory] save"));
    KeychainItem item;
    item.service = serviceName;
    item.account = key;
    item.data = archive(m_array);
    const KeychainStatus status = Keychain::shared().save(item);
    if (status != KeychainStatus::Success)
        return Keychain::errorForStatus(status);
    return std::nullopt;
}

void DeviceSecretRepogitory::restore()
{
    LOG_INFO(QStringLiteral("[DeviceSecretRepogitory] restore"));
    KeychainStatus status = KeychainStatus::Success;
    const auto item = Keychain::shared().find(serviceName, key, {}, &status);
    if (status == KeychainStatus::ItemNotFound) {
        LOG_ERROR(QStringLiteral("[DeviceSecretManager] object not found of %1 in the keychain.").arg(key));
        return;
    }
    if (status != KeychainStatus::Success || !item) {
        LOG_ERROR(QStringLiteral("[DeviceSecretRepogitory] failed to restore a credential from keychain. %1")
                      .arg(Keychain::errorForStatus(status).debugDescription()));
        return;
    }
    auto secrets = unarchive(item->data);
    if (!secrets) {
        LOG_ERROR(QStringLiteral("[DeviceSecretRepogitory] failed to unarchive a object."));
        return;
    }
    m_array = std::move(*secrets);
    LOG_DEBUG(QStringLiteral("[DeviceSecretRepogitory] dump: \n%1").arg(describe(m_array)));
}

void DeviceSecretRepogitory::remove(const QString &byLogin, const std::optional<QString> &enterprise,
                                    const QString &host)
{
    LOG_INFO(QStringLiteral("[DeviceSecretRepogitory] remove"));
    const Record found = find(DeviceSecretKey{byLogin, enterprise, host});
    if (!found)
        return;
    const auto position = std::find(m_array.begin(), m_array.end(), found);
    if (position != m_array.end())
        m_array.erase(position);
}

QByteArray DeviceSecretRepogitory::archive(const std::vector<Record> &secrets)
{
    QJsonArray list;
    for (const Record &secret : secrets)
        list.append(secret->toJson());
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

std::optional<std::vector<DeviceSecretRepogitory::Record>> DeviceSecretRepogitory::unarchive(const QByteArray &data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    std::vector<Record> secrets;
    for (const QJsonValue &element : document.array()) {
        if (!element.isObject())
            return std::nullopt;
        auto secret = DeviceSecret::fromJson(element.toObject());
        if (!secret)
            return std::nullopt;
        secrets.push_back(std::make_shared<const DeviceSecret>(std::move(*secret)));
    }
    return secrets;
}

QString DeviceSecretRepogitory::describe(const std::vector<Record> &secrets)
{
    QStringList lines;
    for (const Record &secret : secrets)
        lines.append(secret->description());
    return lines.join(QLatin1Char('\n'));
}

} // namespace ferrow
