#pragma once

#include "support/authenticate/APIClientSettings.h"
#include "support/authenticate/AuthenticateContext.h"

#include <optional>

namespace kvt {
class KVTRestClient;
}

namespace ferrow::authenticator {

// The one service host a run of the helper serves: its REST client settings from the host table
// and, once a sign-in has succeeded, the context of that sign-in (memory only). Made by
// AppConfigFile::prepareAppEnvironment().
class AppEnvironment
{
public:
    explicit AppEnvironment(APIClientSettings apiSettings);

    const APIClientSettings &apiSettings() const { return m_apiSettings; }

    const std::optional<AuthenticateContext> &authContext() const { return m_authContext; }
    void setAuthContext(std::optional<AuthenticateContext> context) { m_authContext = std::move(context); }

private:
    APIClientSettings m_apiSettings;
    std::optional<AuthenticateContext> m_authContext;
};

// Gives the SDK client (the process's shared one unless a test names another) the settings of
// the host, with credentials kept in memory only: the helper never stores a credential of its
// own, nor loads one, nor installs a device secret here.
void configureRestClient(const APIClientSettings &settings);
void configureRestClient(const APIClientSettings &settings, kvt::KVTRestClient &client);

} // namespace ferrow::authenticator
