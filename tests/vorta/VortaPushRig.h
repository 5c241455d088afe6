#pragma once

#include "vorta/Redux/Store/AppStore.h"

#include "pusher/PusherAppStore.h"
#include "pusher/PusherClient.h"
#include "pusher/PusherService.h"

#include "model/MCSUser.h"

#include "core/Keychain.h"
#include "testing/ManualClock.h"

#include "DevServiceFixture.h"
#include "KVTRestClient.h"

#include <memory>

namespace ferrow::test {

// The push channel's large-file events, into the test's store.
class RigPusherAppStore : public PusherAppStore
{
public:
    explicit RigPusherAppStore(AppStore &store) : m_store(store) {}
    void receivedEnableDownloadingEvent(const PusherVortaEnableDownloadEvent &event) override;
    void receivedFinishUploadingEvent(const PusherVortaFinishUploadingEvent &event) override;
    void showAlertDialogFailedUploading() override;

private:
    AppStore &m_store;
};

// The demo user signed in to the local service with a client of its own (`rest`), and that
// user's push channel, its large-file events handed to `appStore`.
struct PushRig
{
    PushRig(dev::ScopedDevService &service, const MCSUser &user, std::shared_ptr<PusherAppStore> appStore);
    ~PushRig();

    std::shared_ptr<KeychainBackend> previousKeychain;
    kvt::KVTRestClient rest;
    PusherClient client{nullptr, std::make_shared<ManualClock>()};
    PusherService push{client, rest};
    bool subscribed = false;
};

} // namespace ferrow::test
