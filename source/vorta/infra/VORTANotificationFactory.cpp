#include "vorta/infra/VORTANotificationFactory.h"

#include "support/localization/L10n.h"

namespace ferrow {

namespace {

QString resultWord(VORTANotificationResult result)
{
    switch (result) {
    case VORTANotificationResult::succeeded:
        return QStringLiteral("succeeded");
    case VORTANotificationResult::failed:
        return QStringLiteral("failed");
    case VORTANotificationResult::failedToResume:
        return QStringLiteral("failed_to_resume");
    case VORTANotificationResult::cancelled:
        break;
    }
    return QStringLiteral("cancelled");
}

UserNotification notice(VORTANotificationResult result, VORTAURL::ActionType direction, const QString &text)
{
    UserNotification notification;
    notification.title = L10n::text(VORTANotificationFactory::titleKey(direction, result));
    notification.informativeText = text;
    notification.playsDefaultSound = false;
    return notification;
}

} // namespace

QString VORTANotificationFactory::titleKey(VORTAURL::ActionType direction, VORTANotificationResult result)
{
    return QStringLiteral("vorta.notify.") + VORTAURL::rawValue(direction) + QLatin1Char('.') + resultWord(result);
}

UserNotification VORTANotificationFactory::makeNotification(VORTANotificationResult result, const VORTAContext &context)
{
    // An upload's path names its destination folder, not the file the user chose.
    const QString text = context.actionType() == VORTAURL::ActionType::upload ? context.selectedURL().fileName()
                                                                              : context.path().name;
    return notice(result, context.actionType(), text);
}

UserNotification VORTANotificationFactory::makeNotification(VORTANotificationResult result, const VORTAContext &context,
                                                            const VORTATransportInfo &transportInfo)
{
    return notice(result, context.actionType(), transportInfo.path);
}

UserNotification VORTANotificationFactory::makeDownloadNotification(VORTANotificationResult result, const QString &name)
{
    return notice(result, VORTAURL::ActionType::download, name);
}

} // namespace ferrow
