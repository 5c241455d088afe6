// The sync application: starting it or telling it of a sign-in, and its migration file.

#include "SyncApplicationRoutes.h"

#include "application/AppDelegate.h"
#include "support/DefaultsKey.h"
#include "support/localization/L10n.h"

#include "model/MCSUsersManager.h"

#include "core/DistributedNotificationCenter.h"
#include "core/Log.h"
#include "core/UserDefaults.h"
#include "ui/Alert.h"

#include <QPointer>

// The routes log as part of the application delegate.
FERROW_LOG_TAG("AppDelegate");

namespace ferrow {

SyncApplicationRoutes::SyncApplicationRoutes(const AppServices &services, Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_hooks(std::move(hooks))
{
}

SyncApplicationRoutes::~SyncApplicationRoutes() = default;

void SyncApplicationRoutes::saveMigrationFile()
{
    m_services.migration->save();
}

// SessionRoutes::logout() calls this after it has cleared the user and the enterprise, so the file
// saved for one account does not outlast its session.
void SyncApplicationRoutes::removeMigrationFile()
{
    m_services.migration->remove();
}

// Support, a current enterprise and object storage are checked first; failing one ends the call
// without an alert. After that enableSync decides: when set, a running application is notified and
// a stopped one is started; when not set, the user gets the offer. Accepting the offer sets
// enableSync and calls this method again, which then takes the first path.
void SyncApplicationRoutes::launchSyncApp()
{
    SyncApplication &syncApp = *m_services.syncApp;
    if (!syncApp.isSupported())
        return;
    const std::optional<MCSEnterprise> enterprise = MCSUsersManager::sharedManager()->currentEnterprise();
    if (!enterprise)
        return;
    if (enterprise->storageType() != MCSStorageTypeObject) {
        LOG_INFO(QStringLiteral("launchSyncApp() storageType: ") + enterprise->storageType());
        return;
    }
    UserDefaults &defaults = UserDefaults::standard();
    if (defaults.boolForKey(DefaultsKey::enableSync())) {
        if (syncApp.isRunning()) {
            LOG_INFO(QStringLiteral("Exist launch"));
            // The running application reads the sign-in from the file when it is told of it:
            // the file is there first.
            saveMigrationFile();
            DistributedNotificationCenter::defaultCenter()->post(AppDelegate::DidLoginNotification);
            m_hooks.step(QStringLiteral("launchSyncApp: notified"));
            return;
        }
        // Looked up before the migration file is saved, so a missing application ends the call
        // with no file written by it.
        const std::optional<QString> location = syncApp.location();
        if (!location) {
            LOG_ERROR(QStringLiteral("Cannot find url for Ferrow.app"));
            m_hooks.step(QStringLiteral("launchSyncApp: not installed"));
            return;
        }
        saveMigrationFile();
        // The completion may arrive after this object is gone; the guarded pointer then skips the
        // alert, which is reached through a member.
        QPointer<SyncApplicationRoutes> self(this);
        syncApp.open(*location, {QStringLiteral("-FERROW")}, [self](const std::optional<Error> &error) {
            if (!error || !self)
                return;
            LOG_ERROR(error->localizedDescription());
            self->m_services.alerts->runModal({error->localizedDescription(), {}, false, {}, false}, {});
        });
        // Recorded once the start has been requested. A failed start is reported separately by the
        // completion above, so this step does not prove that the application opened.
        m_hooks.step(QStringLiteral("launchSyncApp: started"));
        return;
    }

    LOG_INFO(QStringLiteral("Sync disabled"));
    // The flag holds until logout() sets it back to false, together with enableSync, so the next
    // sign-in can bring the offer again.
    if (defaults.boolForKey(AppDelegate::IsSyncAlertDisabledKey))
        return;
    // The feature is of no use without the sync application: it is not offered.
    if (!syncApp.location()) {
        LOG_INFO(QStringLiteral("launchSyncApp() the sync application is not installed: nothing to offer"));
        m_hooks.step(QStringLiteral("launchSyncApp: not installed, no offer"));
        return;
    }
    AlertPresenter::Request request;
    request.messageText = L10n::syncAlertMessageText();
    request.informativeText = L10n::syncAlertInformativeText();
    request.buttonTitles = {L10n::enabled(), L10n::no()};
    request.showsSuppressionButton = true;
    QPointer<SyncApplicationRoutes> self(this);
    m_hooks.step(QStringLiteral("launchSyncApp: offer"));
    m_services.alerts->runModal(request, [self](int response, bool suppressed) {
        if (!self)
            return;
        // Answered after a sign-out: the offer was the signed-out account's, and the next
        // account's choice is its own.
        if (!MCSUsersManager::sharedManager()->currentEnterprise()) {
            LOG_INFO(QStringLiteral("launchSyncApp() the offer was answered after a sign-out: ignored"));
            return;
        }
        UserDefaults &defaults = UserDefaults::standard();
        if (response == AlertFirstButtonReturn) {
            LOG_INFO(QStringLiteral("Enable sync feature"));
            defaults.setBool(DefaultsKey::enableSync(), true);
        }
        // Stored whatever the answer: No with the box ticked leaves enableSync false and ends the
        // offers until logout, while No without it lets the next call ask again.
        if (suppressed)
            defaults.setBool(AppDelegate::IsSyncAlertDisabledKey, true);
        // Comes after enableSync is stored: with the default still false, the repeated call would
        // arrive at the offer again instead of notifying or starting the application.
        if (response == AlertFirstButtonReturn)
            self->launchSyncApp();
    });
}

} // namespace ferrow
