#include "UrlOpener.h"

#include "Log.h"
#include "ProcessLauncher.h"

#include <mutex>

namespace ferrow {

namespace {
std::mutex g_sharedMutex;
std::shared_ptr<UrlOpener> g_shared;
} // namespace

std::shared_ptr<UrlOpener> UrlOpener::shared()
{
    std::lock_guard lock(g_sharedMutex);
    if (!g_shared)
        g_shared = std::make_shared<XdgUrlOpener>();
    return g_shared;
}

void UrlOpener::setShared(std::shared_ptr<UrlOpener> opener)
{
    std::lock_guard lock(g_sharedMutex);
    g_shared = std::move(opener);
}

XdgUrlOpener::XdgUrlOpener(std::shared_ptr<ProcessLauncher> launcher)
    : m_launcher(std::move(launcher))
{
}

namespace {
// What a log line may show of a URL: queries, fragments and user info carry tokens.
QString loggable(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toDisplayString();
}
} // namespace

bool XdgUrlOpener::open(const QUrl &url)
{
    if (!url.isValid() || url.isRelative()) {
        LOG_WARN(QStringLiteral("[UrlOpener] not an absolute URL: %1").arg(loggable(url)));
        return false;
    }
    const QString text = url.toString(QUrl::FullyEncoded);
    const QString shown = loggable(url);
    auto launcher = m_launcher ? m_launcher : ProcessLauncher::shared();
    ProcessRequest request;
    request.program = QStringLiteral("xdg-open");
    request.arguments = {text};
    // The desktop's handler must outlive us: a short-lived caller (the login launcher) exits
    // right after opening, and an attached child would go with it.
    request.detached = true;
    const qint64 pid = launcher->start(request, [shown](const ProcessResult &result) {
        if (!result.succeeded())
            LOG_WARN(QStringLiteral("[UrlOpener] xdg-open could not be started for %1").arg(shown));
    });
    return pid != 0;
}

} // namespace ferrow
