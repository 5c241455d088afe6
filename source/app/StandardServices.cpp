#include "application/AppServices.h"

#include "app/VortaWiring.h"
#include "pusher/PusherClient.h"
#include "pusher/PusherService.h"

#include "core/Log.h"

#include "KVTRestClient.h"

namespace ferrow {

namespace {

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
    auto storeSlot = std::make_shared<AppStoreSlot>();
    services.push = std::make_shared<PusherPushChannel>(std::make_shared<StorePusherAppStore>(storeSlot));
    services.makeAppMain = [storeSlot](AppDelegate &delegate) -> std::shared_ptr<ApplicationStore> {
        return std::make_shared<AppMainStore>(delegate, storeSlot);
    };
    return services;
}

} // namespace ferrow
