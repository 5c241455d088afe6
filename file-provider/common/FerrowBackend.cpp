#include "FerrowBackend.h"

#include "core/Log.h"
#include "core/Paths.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

FERROW_LOG_TAG("FerrowBackend");

namespace ferrow::common {

const char *const FerrowBackend::ConfigurationVariable = "FERROW_FILE_PROVIDER_BACKENDS";

namespace {

constexpr FerrowBackend::Domain AllDomains[] = {FerrowBackend::Domain::local, FerrowBackend::Domain::staging,
                                               FerrowBackend::Domain::production, FerrowBackend::Domain::test};

QJsonObject configuration()
{
    const QString overridden = qEnvironmentVariable(FerrowBackend::ConfigurationVariable);
    QFile file(overridden.isEmpty() ? Paths::dataFile(QStringLiteral("file-provider/backends.json")) : overridden);
    if (!file.open(QIODevice::ReadOnly)) {
        TLOG_ERROR(QStringLiteral("the environments cannot be read from %1").arg(file.fileName()));
        return {};
    }
    // The file is small; a larger one is not ours.
    const QJsonDocument document = QJsonDocument::fromJson(file.read(64 * 1024));
    if (!document.isObject())
        TLOG_ERROR(QStringLiteral("%1 holds no JSON object").arg(file.fileName()));
    return document.object();
}

// A host name with an optional port, nothing else: it becomes part of URLs.
bool isHost(const QString &host)
{
    if (host.isEmpty())
        return false;
    const QUrl url(QStringLiteral("http://") + host);
    return url.isValid() && url.path().isEmpty() && url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment()
           && !url.host().isEmpty() && url.authority().compare(host, Qt::CaseInsensitive) == 0;
}

} // namespace

QString FerrowBackend::name(Domain domain)
{
    switch (domain) {
    case Domain::local:
        return QStringLiteral("local");
    case Domain::staging:
        return QStringLiteral("staging");
    case Domain::production:
        return QStringLiteral("production");
    case Domain::test:
        return QStringLiteral("test");
    }
    return {};
}

QStringList FerrowBackend::environmentHosts()
{
    const QJsonObject table = configuration();
    QStringList hosts;
    for (Domain domain : AllDomains) {
        const QString host = table.value(name(domain)).toObject().value(QStringLiteral("host")).toString();
        hosts.append(isHost(host) ? host : QString());
    }
    return hosts;
}

FerrowBackend::FerrowBackend(Domain domain)
    : m_domain(domain)
{
    const QJsonObject entry = configuration().value(name(domain)).toObject();
    const QString host = entry.value(QStringLiteral("host")).toString();
    const QString scheme = entry.value(QStringLiteral("scheme")).toString(QStringLiteral("https"));
    if (isHost(host) && (scheme == QLatin1String("https") || scheme == QLatin1String("http"))) {
        m_host = host;
        m_scheme = scheme;
    }
}

std::optional<QUrl> FerrowBackend::baseURL() const
{
    if (m_host.isEmpty())
        return std::nullopt;
    return QUrl(m_scheme + QStringLiteral("://api.") + m_host);
}

std::optional<QUrl> FerrowBackend::webURL() const
{
    if (m_host.isEmpty())
        return std::nullopt;
    return QUrl(m_scheme + QStringLiteral("://") + m_host);
}

} // namespace ferrow::common
