#include "login-item/LoginItem.h"

#include "core/Log.h"
#include "core/LoginItems.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

FERROW_LOG_TAG("LoginItem");

namespace ferrow {

const QString LoginItem::LauncherBundleIdentifier = QStringLiteral("com.brindlecove.FerrowOSXLauncher");
const QString LoginItem::LauncherProgramName = QStringLiteral("FerrowOSXLauncher");

void LoginItem::enable(const QString & /*appName*/, const QString &appPath)
{
    // An entry naming a launcher that is not there would fail unseen at every login.
    const QFileInfo launcher(QDir(appPath).filePath(LauncherProgramName));
    if (!launcher.isFile() || !launcher.isExecutable()) {
        TLOG_ERROR(QStringLiteral("launcher not found: ") + launcher.filePath());
        LOG_INFO(QStringLiteral("failure"));
        return;
    }
    const bool ok = LoginItems::shared()->enable(LauncherBundleIdentifier, LauncherProgramName,
                                                 launcher.absoluteFilePath());
    LOG_INFO(ok ? QStringLiteral("success") : QStringLiteral("failure"));
}

void LoginItem::disable(const QString & /*appName*/)
{
    const bool ok = LoginItems::shared()->disable(LauncherBundleIdentifier);
    LOG_INFO(ok ? QStringLiteral("success") : QStringLiteral("failure"));
}

const QString &LoginItemProxy::appName()
{
    static const QString name = QStringLiteral("FERROW");
    return name;
}

bool LoginItemProxy::isEnable()
{
    return LoginItems::shared()->isEnabled(LoginItem::LauncherBundleIdentifier);
}

void LoginItemProxy::enable()
{
    LoginItem::enable(appName(), mainBundlePath());
}

void LoginItemProxy::disable()
{
    LoginItem::disable(appName());
}

namespace {
QString g_mainBundlePath;
}

QString LoginItemProxy::mainBundlePath()
{
    return g_mainBundlePath.isEmpty() ? QCoreApplication::applicationDirPath() : g_mainBundlePath;
}

void LoginItemProxy::setMainBundlePath(const QString &path)
{
    g_mainBundlePath = path;
}

bool MCSLoginItemStatus::registered() const
{
    return LoginItemProxy::isEnable();
}

void MCSLoginItemStatus::setRegistered(bool registered)
{
    const bool current = LoginItemProxy::isEnable();
    if (registered && !current)
        LoginItemProxy::enable();
    else if (!registered && current)
        LoginItemProxy::disable();
}

} // namespace ferrow
