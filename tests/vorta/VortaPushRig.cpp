/*
 * Joins a signed-in user's push channel to a test's app state. Each store callback for a push
 * event becomes one dispatched action. Building the rig replaces the keychain, signs in and waits
 * for the subscription; tearing it down unsubscribes, logs out and restores the keychain.
 */
#include "VortaPushRig.h"

#include "vorta/Redux/State/AppState.h"

#include "testing/MemoryKeychainBackend.h"

#include "TestSupport.h"

#include <QDateTime>

namespace ferrow::test {

void RigPusherAppStore::receivedEnableDownloadingEvent(const PusherVortaEnableDownloadEvent &event)
{
    m_store.dispatch(VORTADownloadPreparatoryStateAction::ReceivedEnableDownloadingEvent{event});
}

void RigPusherAppStore::receivedFinishUploadingEvent(const PusherVortaFinishUploadingEvent &event)
{
    m_store.dispatch(VORTAUploadOperationStateAction::ReceivedFinishUploadingEvent{event});
}

void RigPusherAppStore::showAlertDialogFailedUploading()
{
    m_store.dispatch(AppStateAction::ShowAlertDialogFailedUploading{});
}

PushRig::PushRig(dev::ScopedDevService &service, const MCSUser &user, std::shared_ptr<PusherAppStore> appStore)
    : previousKeychain(Keychain::shared().backend())
{
    // Replaced before the client receives its credential, so that keychain use from here on meets
    // the one in memory.
    Keychain::shared().setBackend(std::make_shared<MemoryKeychainBackend>());
    rest.setSettings(kvt::KVTRestClientSettings(QStringLiteral("http"), service.host(), service.clientId(), service.clientSecret()));
    const auto grant = service.signIn();
    rest.setCredential(kvt::KVTOAuthCredential(grant.accessToken, QStringLiteral("bearer"), grant.refreshToken,
                                               QDateTime::currentDateTimeUtc().addSecs(3600), grant.login));
    client.setHostSettings(PusherHostSettings(QStringLiteral("localhost"), service.service().push().port(), false));
    push.setUp(user, std::move(appStore));
    // The name is tested first because it is dereferenced next. A timeout only leaves `subscribed`
    // false; the test must check it.
    subscribed = waitUntil([&] {
        return client.currentChannelName() && service.service().push().subscriberCount(*client.currentChannelName()) == 1;
    });
}

PushRig::~PushRig()
{
    client.unsubscribe();
    rest.logout();
    // Comes last, so that logging out still meets the test's keychain.
    Keychain::shared().setBackend(previousKeychain);
}

} // namespace ferrow::test
