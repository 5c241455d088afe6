#include "application/AppDataMigrator.h"

#include "support/DefaultsKey.h"
#include "quorvane/DeviceSecretRepogitory.h"
#include "support/authenticate/UserSecretInfo.h"
#include "core/Error.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/SecureFile.h"
#include "core/UserDefaults.h"

#include "KVTRestClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUrl>

namespace ferrow {

namespace {

QJsonValue textOrNull(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

QString fileURLString(const QString &path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

} // namespace

const QString AppDataMigrator::GroupIdentifier = QStringLiteral("group.com.brindlecove.ferrow.macos");
const QString AppDataMigrator::FileName = QStringLiteral("maigration.bin");

QString AppDataMigrator::filePath()
{
    const QString container = Paths::groupContainer(GroupIdentifier);
    return container.isEmpty() ? QString() : QDir(container).filePath(FileName);
}

QJsonObject AppDataMigrator::document(const std::optional<kvt::KVTOAuthCredential> &credential,
                                      const std::optional<QString> &domain, const std::optional<QString> &account,
                                      const std::optional<QString> &password,
                                      const std::optional<QJsonArray> &deviceSecrets)
{
    QJsonValue credentialValue(QJsonValue::Null);
    if (credential) {
        const QJsonDocument archived = QJsonDocument::fromJson(credential->archive());
        if (archived.isObject())
            credentialValue = archived.object();
    }
    return QJsonObject{
        {QStringLiteral("credential"), credentialValue},
        {QStringLiteral("domain"), textOrNull(domain)},
        {QStringLiteral("account"), textOrNull(account)},
        {QStringLiteral("password"), textOrNull(password)},
        {QStringLiteral("deviceSecrets"), deviceSecrets ? QJsonValue(*deviceSecrets) : QJsonValue(QJsonValue::Null)},
    };
}

void AppDataMigrator::save()
{
    const auto credential = kvt::KVTRestClient::currentCredential();
    const QVariant lastHostname = UserDefaults::standard().objectForKey(DefaultsKey::lastHostname());
    const std::optional<QString> domain = lastHostname.typeId() == QMetaType::QString
        ? std::optional(lastHostname.toString())
        : std::nullopt;
    const auto user = UserSecretInfo::get();
    QJsonArray secrets;
    for (const auto &secret : DeviceSecretRepogitory::shared().array()) {
        if (secret)
            secrets.append(secret->toJson());
    }
    const QJsonObject root = document(credential, domain, user ? std::optional(user->login()) : std::nullopt,
                                      user ? std::optional(user->password()) : std::nullopt, secrets);

    const QString path = filePath();
    if (path.isEmpty())
        return;
    // Replaced whole by a rename, so the sync application never reads half a file.
    if (const auto error = SecureFile::write(path, QJsonDocument(root).toJson(QJsonDocument::Compact))) {
        LOG_ERROR(QStringLiteral("Failed to write file: ") + error->localizedDescription());
        return;
    }
    LOG_INFO(QStringLiteral("Write to file: ") + fileURLString(path));
}

void AppDataMigrator::remove()
{
    const QString path = filePath();
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!QFileInfo::exists(path)) {
        LOG_ERROR(QStringLiteral("Failed to remove file: ")
                  + QStringLiteral("The file \u201C%1\u201D couldn\u2019t be removed because it doesn\u2019t exist.").arg(FileName));
        return;
    }
    if (!file.remove()) {
        LOG_ERROR(QStringLiteral("Failed to remove file: ") + file.errorString());
        return;
    }
    LOG_INFO(QStringLiteral("Remove file: ") + fileURLString(path));
}

} // namespace ferrow
