#include "UrlSchemeHandlers.h"

#include "Paths.h"
#include "ProcessLauncher.h"

#include <QRegularExpression>

#include <mutex>

namespace ferrow {

namespace {

std::mutex &sharedMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<UrlSchemeHandlers> &sharedSlot()
{
    static std::shared_ptr<UrlSchemeHandlers> handlers;
    return handlers;
}

const QString XdgMime = QStringLiteral("xdg-mime");

QString mimeType(const QString &scheme)
{
    return QStringLiteral("x-scheme-handler/") + scheme;
}

} // namespace

std::shared_ptr<UrlSchemeHandlers> UrlSchemeHandlers::shared()
{
    std::lock_guard lock(sharedMutex());
    auto &handlers = sharedSlot();
    if (!handlers)
        handlers = std::make_shared<XdgMimeUrlSchemeHandlers>();
    return handlers;
}

void UrlSchemeHandlers::setShared(std::shared_ptr<UrlSchemeHandlers> handlers)
{
    std::lock_guard lock(sharedMutex());
    sharedSlot() = std::move(handlers);
}

bool UrlSchemeHandlers::isValidScheme(const QString &scheme)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*$"));
    return pattern.match(scheme).hasMatch();
}

bool UrlSchemeHandlers::isValidDesktopEntryId(const QString &desktopEntryId)
{
    return Paths::isPlainFileName(desktopEntryId) && desktopEntryId.endsWith(QLatin1String(".desktop"))
        && desktopEntryId.size() > 8 && !desktopEntryId.startsWith(QLatin1Char('-'));
}

XdgMimeUrlSchemeHandlers::XdgMimeUrlSchemeHandlers(std::shared_ptr<ProcessLauncher> launcher,
                                                   std::chrono::milliseconds timeout)
    : m_launcher(std::move(launcher))
    , m_timeout(timeout)
{
}

ProcessLauncher &XdgMimeUrlSchemeHandlers::launcher() const
{
    return m_launcher ? *m_launcher : *ProcessLauncher::shared();
}

std::optional<QString> XdgMimeUrlSchemeHandlers::defaultHandler(const QString &scheme)
{
    if (!isValidScheme(scheme))
        return std::nullopt;
    ProcessRequest request;
    request.program = XdgMime;
    request.arguments = {QStringLiteral("query"), QStringLiteral("default"), mimeType(scheme)};
    const ProcessResult result = launcher().run(request, m_timeout);
    if (!result.succeeded())
        return std::nullopt;
    const QString handler = QString::fromUtf8(result.standardOutput).trimmed();
    if (handler.isEmpty())
        return std::nullopt;
    return handler;
}

bool XdgMimeUrlSchemeHandlers::setDefaultHandler(const QString &scheme, const QString &desktopEntryId)
{
    if (!isValidScheme(scheme) || !isValidDesktopEntryId(desktopEntryId))
        return false;
    ProcessRequest request;
    request.program = XdgMime;
    request.arguments = {QStringLiteral("default"), desktopEntryId, mimeType(scheme)};
    return launcher().run(request, m_timeout).succeeded();
}

} // namespace ferrow
