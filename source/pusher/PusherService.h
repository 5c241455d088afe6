#pragma once

#include "pusher/PusherAppStore.h"

#include <QJsonValue>

#include <memory>

class MCSUser;

namespace kvt {
class KVTRestClient;
}

namespace ferrow {

class PusherClient;

// Sets the push channel up for the signed-in user: fetches the service's backend information
// (Pusher application key, environment), derives the channel name and the authorization
// request, and hands them to the client.
class PusherService
{
public:
    PusherService(PusherClient &client, kvt::KVTRestClient &restClient);
    ~PusherService();
    PusherService(const PusherService &) = delete;
    PusherService &operator=(const PusherService &) = delete;

    // Starts (or keeps) the user's subscription; returns at once and finishes when the backend
    // information arrives (main thread). A set-up for the channel already subscribed changes
    // nothing.
    void setUp(const MCSUser &user, std::shared_ptr<PusherAppStore> appStore);

private:
    void didReceiveBackendInfo(const QJsonValue &response, const MCSUser &user, std::shared_ptr<PusherAppStore> appStore);

    PusherClient &m_client;
    kvt::KVTRestClient &m_restClient;
    // Lets late answers find out that the service is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace ferrow
