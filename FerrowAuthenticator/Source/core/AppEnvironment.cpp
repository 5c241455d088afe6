#include "AppEnvironment.h"

#include "KVTRestClient.h"

namespace ferrow::authenticator {

AppEnvironment::AppEnvironment(APIClientSettings apiSettings)
    : m_apiSettings(std::move(apiSettings))
{
}

void configureRestClient(const APIClientSettings &settings)
{
    configureRestClient(settings, kvt::KVTRestClient::sharedClient());
}

void configureRestClient(const APIClientSettings &settings, kvt::KVTRestClient &client)
{
    client.setSettings(settings.clientSettings());
    client.setNeedsToPersistentCredential(false);
}

} // namespace ferrow::authenticator
