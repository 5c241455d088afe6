#include "login-item/LoginItem.h"

#include "core/Log.h"
#include "core/LoginItems.h"

#include <QCoreApplication>
#include <QDir>

namespace ferrow {

const QString LoginItem::LauncherBundleIdentifier = QStringLiteral("com.brindlecove.FerrowOSXLauncher");
const QString LoginItem::LauncherProgramName = QStringLiteral("FerrowOSXLauncher");

void LoginItem::enable(const QString & /*appName*/, const QString &appPath)
{
    const QString launcher = QDir(appPath).filePath(LauncherProgramName);
    const bool ok = LoginItems::shared()->enable(LauncherBundleIdentifier, LauncherProgramName, launcher);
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

QString LoginItemProxy::mainBundlePath()
{
    return QCoreApplication::applicationDirPath();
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
