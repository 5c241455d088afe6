#include "AppDelegate.h"

#include "ArchiveExtraction.h"
#include "ViewController.h"

AppDelegate::AppDelegate(QObject *parent)
    : QObject(parent)
{
    connect(this, &AppDelegate::applicationOpenedFile, this, &AppDelegate::extract);
}

ViewController *AppDelegate::showInitialWindow()
{
    if (!m_idleWindow) {
        m_idleWindow = new ViewController;
        m_idleWindow->show();
    }
    return m_idleWindow;
}

bool AppDelegate::openFile(const QString &path)
{
    if (!path.endsWith(ArchiveExtraction::ext))
        return false;
    Q_EMIT applicationOpenedFile(path);
    return true;
}

void AppDelegate::extract(const QString &path)
{
    ViewController *window = m_idleWindow;
    m_idleWindow = nullptr;
    if (!window || window->hasStarted()) {
        window = new ViewController;
        window->show();
    }
    window->extractWithNotification(path);
}
