#include "URLSchemeService.h"

#include "core/Log.h"

FERROW_LOG_TAG("URLSchemeService");

namespace ferrow::authenticator {

namespace {

const QString SchemeHandlerPrefix = QStringLiteral("x-scheme-handler/");

[[noreturn]] void stop(const QString &message)
{
    LOG_ERROR(message);
    log::flushAll();
    qFatal("%s", qPrintable(message));
}

} // namespace

std::shared_ptr<URLSchemeService> URLSchemeService::shared()
{
    static const auto service = std::make_shared<URLSchemeService>(BundleInfo::main(), UrlSchemeHandlers::shared());
    return service;
}

URLSchemeService::URLSchemeService(BundleInfo bundle, std::shared_ptr<UrlSchemeHandlers> handlers)
    : m_bundle(std::move(bundle))
    , m_handlers(std::move(handlers))
{
}

QStringList URLSchemeService::bundleURLSchemes() const
{
    const auto types = m_bundle.mimeTypes();
    if (!types)
        stop(QStringLiteral("[URLSchemeService] CFBundleURLTypes is not exist."));
    QStringList schemes;
    for (const QString &type : *types) {
        const QString scheme = type.startsWith(SchemeHandlerPrefix) ? type.mid(SchemeHandlerPrefix.size()) : QString();
        if (scheme.isEmpty()) {
            TLOG_INFO(QStringLiteral("CFBundleURLSchemes is not exist."));
            continue;
        }
        schemes.append(scheme);
    }
    return schemes;
}

void URLSchemeService::registerURLScheme(const QString &scheme)
{
    if (m_bundle.desktopEntryId.isEmpty())
        stop(QStringLiteral("[URLSchemeService] Bundle.main.bundleIdentifier is nil."));
    const auto current = m_handlers->defaultHandler(scheme);
    if (current && current->compare(m_bundle.desktopEntryId, Qt::CaseInsensitive) == 0) {
        TLOG_INFO(QStringLiteral("Registered default app for \"%1\" URL scheme.").arg(scheme));
        return;
    }
    if (m_handlers->setDefaultHandler(scheme, m_bundle.desktopEntryId))
        TLOG_INFO(QStringLiteral("registURLScheme: Done"));
    else
        TLOG_INFO(QStringLiteral("registURLScheme: Error"));
}

} // namespace ferrow::authenticator
