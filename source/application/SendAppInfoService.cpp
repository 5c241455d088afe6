/*
 * Reports the program's version to the service from a repeating timer. Each try checks in turn for
 * a signed-in client, a version, an earlier report of that version and the user's details, and
 * gives up quietly at the first one lacking. Missing user or enterprise details are fetched into
 * MCSUsersManager, where a later tick finds them. The timer stops after a successful report, when
 * the version was already reported, or on a device authorization error.
 */
#include "SendAppInfoService.h"

#include "support/AppInfo.h"

#include "model/MCSUsersManager.h"

#include "FerrowError.h"
#include "KVTRestClient.h"

#include "core/Log.h"
#include "core/UserDefaults.h"

#include <QJsonDocument>

FERROW_LOG_TAG("SendAppInfoService");

namespace ferrow {

const QString SendAppInfoService::SentVersionKey = QStringLiteral("SentAppInfoBundleVersion");

SendAppInfoService &SendAppInfoService::shared()
{
    // Allocated and never deleted, so its destructor does not run during static destruction at
    // exit.
    static SendAppInfoService *service = new SendAppInfoService;
    return *service;
}

SendAppInfoService::~SendAppInfoService()
{
    *m_alive = false;
    stop();
}

void SendAppInfoService::start()
{
    // Dropping the old timer keeps repeated starts from leaving two running, and begins the wait
    // anew.
    stop();
    m_timer = Clock::shared()->repeating(Interval, [this] { periodicAction(); });
}

void SendAppInfoService::stop()
{
    if (m_timer && m_timer->isActive())
        m_timer->stop();
    m_timer.reset();
}

bool SendAppInfoService::isRunning() const
{
    return m_timer && m_timer->isActive();
}

void SendAppInfoService::periodicAction()
{
    sendAppInfo();
}

void SendAppInfoService::sendAppInfo()
{
    kvt::KVTRestClient &client = kvt::KVTRestClient::sharedClient();
    // The timer keeps running here, so the report goes out on a tick after sign-in.
    if (!client.isAuthenticated())
        return;
    const QString version = appShortVersion();
    if (version.isEmpty())
        return;
    UserDefaults &defaults = UserDefaults::standard();
    const QVariant sent = defaults.objectForKey(SentVersionKey);
    // Only a stored string counts as a report. With "2.1.0" stored and "2.2.0" installed the
    // values differ, so the new version is sent.
    if (sent.typeId() == QMetaType::QString && sent.toString() == version) {
        stop();
        return;
    }
    const MCSUsersManager::Snapshot snapshot = MCSUsersManager::sharedManager()->snapshot();
    // The fetch only fills the manager and does not resume this try. For an owner with nothing
    // loaded yet, the tick at 180 s can fetch the user, the one at 360 s the enterprise, and the
    // one at 540 s sends the report.
    if (!snapshot.me) {
        fetchCurrentUser();
        return;
    }
    // For version "2.2.0" the body is {"app":{"osx":"2.2.0"}}; an owner's also carries
    // enterprise_name, which is empty when the enterprise has no account.
    QJsonObject parameters{{QStringLiteral("app"), QJsonObject{{QStringLiteral("osx"), version}}}};
    if (snapshot.me->role() == QStringLiteral("owner")) {
        if (!snapshot.currentEnterprise) {
            fetchCurrentEnterprise();
            return;
        }
        parameters.insert(QStringLiteral("enterprise_name"), snapshot.currentEnterprise->account().value_or(QString()));
    }
    // Without an identifier the path would name the user collection itself: nothing to report
    // to, so wait for a user that has one.
    if (!snapshot.me->identifier()) {
        LOG_WARN(QStringLiteral("[SendAppInfoService][putAppInformation] the signed-in user has no identifier."));
        return;
    }
    const QString userID = snapshot.me->identifier()->toString();
    // The handlers capture this, so they also hold a weak pointer that expires with the service's
    // m_alive member and tells them not to touch a destroyed object.
    std::weak_ptr<bool> alive = m_alive;
    client.updateAppInformationWithUserID(
        userID, parameters,
        [this, alive, version, parameters](const QJsonValue &) {
            if (alive.expired())
                return;
            stop();
            // Stored only once the service has accepted the report, so a failed one is tried
            // again; the captured version is the one that was sent.
            UserDefaults::standard().setValue(SentVersionKey, version);
            TLOG_INFO(QStringLiteral("Send app info successfully. ")
                     + QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact)));
        },
        [this, alive](const Error &error) {
            if (!alive.expired())
                handleAPIError(error);
        });
}

void SendAppInfoService::handleAPIError(const std::optional<Error> &error)
{
    if (!error) {
        LOG_WARN(QStringLiteral("[SendAppInfoService][putAppInformation] Unknown API Error."));
        return;
    }
    // This error ends the tries until start() is called again. After other errors the timer goes
    // on and the next tick retries.
    if (kvt::isDeviceAuthorizationError(*error))
        stop();
    LOG_WARN(QStringLiteral("[SendAppInfoService][putAppInformation] %1 | code: %2")
                 .arg(error->localizedDescription(), QString::number(error->code())));
}

void SendAppInfoService::fetchCurrentUser()
{
    // These handlers use only the shared manager and capture nothing, so they need no check that
    // the service still exists.
    kvt::KVTRestClient::sharedClient().currentUserWithSuccess(
        [](const QJsonValue &value) { MCSUsersManager::sharedManager()->setMe(MCSUser(value)); },
        [](const Error &error) {
            LOG_WARN(QStringLiteral("[SendAppInfoService][fetchCurrentUser] ") + error.debugDescription() + QStringLiteral(")"));
        });
}

void SendAppInfoService::fetchCurrentEnterprise()
{
    kvt::KVTRestClient::sharedClient().currentEnterpriseWithSuccess(
        [](const QJsonValue &value) { MCSUsersManager::sharedManager()->setCurrentEnterprise(MCSEnterprise(value)); },
        [](const Error &error) {
            LOG_WARN(QStringLiteral("[SendAppInfoService][fetchCurrentEnterprise] ") + error.debugDescription()
                     + QStringLiteral(")"));
        });
}

} // namespace ferrow
