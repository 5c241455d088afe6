#include "StatusMenu.h"

#include "L10n.h"

#include "core/Log.h"

FERROW_LOG_TAG("StatusMenu");

namespace ferrow::authenticator {

QList<StatusMenu::Entry> StatusMenu::entries()
{
    return {header, openMainWindow, openLog, clearDeviceSecret, about, quit};
}

bool StatusMenu::isEntry(int tag)
{
    return entries().contains(Entry(tag));
}

QString StatusMenu::title(Entry entry, const BundleInfo &bundle)
{
    switch (entry) {
    case header:
        if (bundle.shortVersion.isEmpty() || bundle.version.isEmpty()) {
            TLOG_ERROR(QStringLiteral("Could not get bundle version."));
            return QStringLiteral("FERROW Authenticator -");
        }
        return QStringLiteral("FERROW Authenticator %1 (%2)").arg(bundle.shortVersion, bundle.version);
    case openMainWindow:
        return L10n::statusMenuOpenMainWindow();
    case openLog:
        return L10n::statusMenuOpenLog();
    case clearDeviceSecret:
        return L10n::statusMenuClearDeviceSecret();
    case about:
        return L10n::statusMenuAbout();
    case quit:
        return L10n::statusMenuQuit();
    }
    return QString();
}

} // namespace ferrow::authenticator
