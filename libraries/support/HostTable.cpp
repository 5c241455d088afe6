/*
 * Reads an enciphered JSON table of hosts and turns one of its entries into the settings an
 * environment is built from. Lookups go through requireTable(), which has loadJSON() read,
 * decipher and parse the file once and then answers from m_cache; a table that cannot be loaded
 * ends the program there. Only resolvedHostname() follows aliases, so a typed name goes through it
 * first and its answer is what prepareAppEnvironment() can find.
 */
#include "HostTable.h"

#include "core/Log.h"
#include "model/DataCrypto.h"

#include <QFile>
#include <QJsonDocument>
#include <QUrl>

FERROW_LOG_TAG("HostTable");

namespace ferrow {

namespace {

// "vorta_helper_host": a host, optionally with its port, and nothing else. An entry that is no
// such text is passed over with an error line: the helper host then follows the service host.
std::optional<QString> vortaHelperHost(const QJsonObject &dictionary)
{
    const QJsonValue value = dictionary.value(QLatin1String("vorta_helper_host"));
    if (value.isUndefined())
        return std::nullopt;
    // The scheme is put in front only so that QUrl can split the text: "helper:8080" gives the
    // host "helper" and an empty path, while "helper/x" gives the path "/x" and is refused.
    const QUrl url(QStringLiteral("http://") + value.toString(), QUrl::StrictMode);
    if (!value.isString() || !url.isValid() || url.host().isEmpty() || !url.path().isEmpty()
        || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) {
        TLOG_ERROR(QStringLiteral("Invalid vorta_helper_host."));
        return std::nullopt;
    }
    // The text itself is answered, not url.host(), so that a port stays with it.
    return value.toString();
}

} // namespace

const QString HostTable::AliasKey = QStringLiteral("alias");

HostTable::HostTable(QString path)
    : m_path(std::move(path))
{
}

std::optional<QJsonObject> HostTable::loadJSON()
{
    if (m_cache)
        return m_cache;

    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        LOG_ERROR(QStringLiteral("[AppConfigFile] Error: read config file."));
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    // The decipher step also refuses bytes that are no valid UTF-8.
    const std::optional<QString> text = DataCrypto::stringWithAES256Decrypt(bytes);
    if (!text) {
        LOG_ERROR(QStringLiteral("[AppConfigFile] Error: decrypt data."));
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    // A top-level array parses without an error, hence the separate test for an object.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        LOG_ERROR(QStringLiteral("[AppConfigFile] Error: json serialization."));
        return std::nullopt;
    }
    m_cache = document.object();
    return m_cache;
}

const QJsonObject &HostTable::requireTable()
{
    if (!loadJSON()) {
        LOG_ERROR(QStringLiteral("[AppConfigFile] Could not load json."));
        // qFatal() ends the process, so the error line has to be written out before it.
        log::flushAll();
        qFatal("[AppConfigFile] Could not load json.");
    }
    // The reference points into m_cache, which no method resets once it is filled, so callers can
    // hold it across their lookups.
    return *m_cache;
}

std::optional<QString> HostTable::resolvedHostname(const QString &hostname)
{
    const QJsonObject &table = requireTable();
    // The alias map is an object too, so without the name test "alias" would pass for a host. A
    // host entry wins over an alias of the same name.
    if (hostname != AliasKey && table.value(hostname).isObject())
        return hostname;
    // A missing alias map turns into an empty object here, and the lookup then ends in none. The
    // target is answered as it stands, without a test that the table has an entry for it.
    const QJsonValue target = table.value(AliasKey).toObject().value(hostname);
    if (target.isString())
        return target.toString();
    return std::nullopt;
}

bool HostTable::hasEnvironment(const QString &hostname)
{
    // The name test comes first, so asking for "alias" is answered without loading the table.
    return hostname != AliasKey && requireTable().value(hostname).isObject();
}

std::optional<AppEnvironment> HostTable::prepareAppEnvironment(const QString &hostname)
{
    const auto dictionary = environmentEntry(hostname);
    if (!dictionary)
        return std::nullopt;
    APIClientSettings apiSettings(*dictionary);
    AFPClientSettings afpSettings(*dictionary);
    PusherHostSettings pusherSettings(*dictionary);
    // A malformed pusher key has already stopped the program in its constructor, while a malformed
    // helper host only comes back as none and the environment is still made.
    return AppEnvironment(std::move(apiSettings), std::move(afpSettings), std::move(pusherSettings),
                          vortaHelperHost(*dictionary));
}

std::optional<QJsonObject> HostTable::environmentEntry(const QString &hostname)
{
    LOG_INFO(QStringLiteral("[AppConfigFile] host name: ") + hostname);
    const QJsonObject &table = requireTable();
    // The alias map is no environment entry and must never reach the settings.
    const QJsonValue entry = hostname == AliasKey ? QJsonValue() : table.value(hostname);
    if (!entry.isObject()) {
        LOG_ERROR(QStringLiteral("[AppConfigFile] Invalid environment JSON format. (hostname: ") + hostname
                  + QStringLiteral(")"));
        return std::nullopt;
    }
    return entry.toObject();
}

} // namespace ferrow
