#include "AppDelegate.h"

#include "main-program/MainProgramProbe.h"
#include "core/UrlOpener.h"

#include <QTimer>

const QUrl AppDelegate::LaunchUrl(QStringLiteral("ferrow://launched_by/launcher"));

AppDelegate::AppDelegate(MainProgramProbe &probe, ferrow::UrlOpener &opener, std::function<void()> terminate,
                         QObject *parent)
    : QObject(parent)
    , m_probe(probe)
    , m_opener(opener)
    , m_terminate(std::move(terminate))
{
}

void AppDelegate::applicationDidFinishLaunching()
{
    if (m_launched)
        return;
    m_launched = true;
    if (m_probe.isMainProgramRunning()) {
        m_terminate();
        return;
    }
    // The session may still be settling at login; give it a moment before asking the desktop
    // to start the main program. Whether opening worked is not examined: nothing is left to do.
    QTimer::singleShot(LaunchDelay, Qt::PreciseTimer, this, [this] {
        m_opener.open(LaunchUrl);
        m_terminate();
    });
}
