#include "application/AppServices.h"

#include "pusher/PusherAppStore.h"
#include "pusher/PusherClient.h"
#include "pusher/PusherService.h"

#include "core/Log.h"

#include "KVTRestClient.h"

namespace ferrow {

namespace {

// The application store of the large-file transfer is not part of the program yet: its actions
// are written to the log so that the push channel's large-file events can be followed.
class LoggingPusherAppStore : public PusherAppStore
{
public:
    void receivedEnableDownloadingEvent(const PusherVortaEnableDownloadEvent &event) override
    {
        LOG_INFO(QStringLiteral("[AppStore] receivedEnableDownloadingEvent: ") + event.description());
    }
    void receivedFinishUploadingEvent(const PusherVortaFinishUploadingEvent &event) override
    {
        LOG_INFO(QStringLiteral("[AppStore] receivedFinishUploadingEvent: ") + event.description());
    }
    void showAlertDialogFailedUploading() override
    {
        LOG_INFO(QStringLiteral("[AppStore] showAlertDialogFailedUploading"));
    }
};

// The push channel of the signed-in user: one client and its set-up for the whole run.
class PusherPushChannel : public PushChannel
{
public:
    explicit PusherPushChannel(std::shared_ptr<PusherAppStore> appStore)
        : m_appStore(std::move(appStore))
        , m_service(m_client, kvt::KVTRestClient::sharedClient())
    {
    }

    void setHostSettings(const PusherHostSettings &settings) override { m_client.setHostSettings(settings); }
    void setUp(const MCSUser &user) override { m_service.setUp(user, m_appStore); }
    void unsubscribe() override { m_client.unsubscribe(); }

private:
    std::shared_ptr<PusherAppStore> m_appStore;
    PusherClient m_client;
    PusherService m_service;
};

} // namespace

// The program's wiring: each subsystem puts its implementation of the shell's interfaces in
// place of the stand-in here, and fills the window makers it provides.
AppServices AppServices::standard()
{
    AppServices services = withStandIns();
    services.push = std::make_shared<PusherPushChannel>(std::make_shared<LoggingPusherAppStore>());
    return services;
}

} // namespace ferrow
