#include "UrlOpener.h"

#include "Log.h"
#include "Paths.h"
#include "ProcessLauncher.h"
#include "SecureFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

FERROW_LOG_TAG("UrlOpener");

namespace ferrow {

namespace {
std::mutex g_sharedUrlOpenerMutex;
std::shared_ptr<UrlOpener> g_sharedUrlOpener;

// What a log line may show of a URL: queries, fragments and user info carry tokens.
QString loggable(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toDisplayString();
}

bool isAbsolute(const QUrl &url)
{
    if (url.isValid() && !url.isRelative())
        return true;
    TLOG_WARN(QStringLiteral("not an absolute URL: %1").arg(loggable(url)));
    return false;
}

} // namespace

std::shared_ptr<UrlOpener> UrlOpener::shared()
{
    std::lock_guard lock(g_sharedUrlOpenerMutex);
    if (!g_sharedUrlOpener)
        g_sharedUrlOpener = std::make_shared<XdgUrlOpener>();
    return g_sharedUrlOpener;
}

void UrlOpener::setShared(std::shared_ptr<UrlOpener> opener)
{
    std::lock_guard lock(g_sharedUrlOpenerMutex);
    g_sharedUrlOpener = std::move(opener);
}

XdgUrlOpener::XdgUrlOpener(std::shared_ptr<ProcessLauncher> launcher, std::shared_ptr<Clock> clock)
    : m_launcher(std::move(launcher))
    , m_clock(std::move(clock))
{
}

bool XdgUrlOpener::open(const QUrl &url)
{
    if (!isAbsolute(url))
        return false;
    return start(url.toString(QUrl::FullyEncoded), loggable(url));
}

bool XdgUrlOpener::start(const QString &argument, const QString &shown)
{
    auto launcher = m_launcher ? m_launcher : ProcessLauncher::shared();
    ProcessRequest request;
    request.program = QStringLiteral("xdg-open");
    request.arguments = {argument};
    // The desktop's handler must outlive us: a short-lived caller (the login launcher) exits
    // right after opening, and an attached child would go with it.
    request.detached = true;
    const qint64 pid = launcher->start(request, [shown](const ProcessResult &result) {
        if (!result.succeeded())
            TLOG_WARN(QStringLiteral("xdg-open could not be started for %1").arg(shown));
    });
    return pid != 0;
}

QString XdgUrlOpener::pagesDirectory()
{
    return Paths::runtimeDirectory() + QStringLiteral("/ferrow-pages");
}

QByteArray XdgUrlOpener::forwardingPage(const QUrl &url)
{
    // The fully encoded form holds no quote, angle bracket or backslash; escaped all the same.
    const QString target = url.toString(QUrl::FullyEncoded);
    const QString attribute = target.toHtmlEscaped();
    QString script = target;
    script.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""))
        .replace(QLatin1Char('<'), QStringLiteral("\\u003c"));
    // location.replace keeps the page out of the history, so going back does not return to a
    // page that is gone; the refresh serves a browser without scripts.
    return QStringLiteral("<!DOCTYPE html>\n"
                          "<html><head><meta charset=\"utf-8\">\n"
                          "<meta name=\"referrer\" content=\"no-referrer\">\n"
                          "<meta http-equiv=\"refresh\" content=\"0;url=%1\">\n"
                          "<title>Ferrow</title>\n"
                          "<script>window.location.replace(\"%2\");</script>\n"
                          "</head><body><p><a href=\"%1\">Continue</a></p></body></html>\n")
        .arg(attribute, script)
        .toUtf8();
}

void XdgUrlOpener::removeStalePages() const
{
    const QDateTime oldest = QDateTime::currentDateTimeUtc().addMSecs(-PageLifetime.count());
    const QDir folder(pagesDirectory());
    for (const QFileInfo &page : folder.entryInfoList({QStringLiteral("*.html")}, QDir::Files | QDir::Hidden)) {
        if (page.lastModified().toUTC() < oldest)
            QFile::remove(page.absoluteFilePath());
    }
}

bool XdgUrlOpener::openCarryingSecret(const QUrl &url)
{
    if (!isAbsolute(url))
        return false;
    removeStalePages();
    const QString folder = pagesDirectory();
    if (!Paths::ensureDirectory(folder)) {
        TLOG_ERROR(QStringLiteral("cannot create %1").arg(folder));
        return false;
    }
    const QString page = folder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".html");
    if (const auto error = SecureFile::write(page, forwardingPage(url))) {
        TLOG_ERROR(QStringLiteral("cannot write the page for %1: %2").arg(loggable(url), error->localizedDescription()));
        return false;
    }
    // Long enough for a browser that is still starting to read it; never kept.
    auto clock = m_clock ? m_clock : Clock::shared();
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_removals, [](const auto &timer) { return !timer->isActive(); });
        m_removals.push_back(clock->singleShot(PageLifetime, [page] { QFile::remove(page); }));
    }
    if (start(QUrl::fromLocalFile(page).toString(QUrl::FullyEncoded), loggable(url)))
        return true;
    QFile::remove(page);
    return false;
}

} // namespace ferrow
