#pragma once

#include "KVTRestClient.h"
#include "ScopedDevService.h"

#include "core/Keychain.h"
#include "testing/MemoryKeychainBackend.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonValue>

#include <optional>

namespace ferrow::test {

// What one call reported back, whatever the shape of its success.
struct Outcome
{
    int successes = 0;
    int failures = 0;
    QJsonValue body;
    QByteArray bytes;
    std::optional<ferrow::Error> error;

    int calls() const { return successes + failures; }
    kvt::KVTRestClient::Success success()
    {
        return [this](const QJsonValue &value) {
            ++successes;
            body = value;
        };
    }
    kvt::KVTRestClient::DataSuccess data()
    {
        return [this](const QByteArray &value) {
            ++successes;
            bytes = value;
        };
    }
    kvt::KVTRestClient::VoidSuccess done()
    {
        return [this] { ++successes; };
    }
    kvt::KVTRestClient::Failure failure()
    {
        return [this](const ferrow::Error &e) {
            ++failures;
            error = e;
        };
    }
    QString errorText() const { return error ? error->debugDescription() : QString(); }
};

// A REST client signed in as the demo user of a fresh local service.
class EndpointClientFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Logging out deletes the stored credential: keep the session's keyring out of it.
        m_previousKeychain = ferrow::Keychain::shared().backend();
        ferrow::Keychain::shared().setBackend(std::make_shared<MemoryKeychainBackend>());
        m_client.setSettings(kvt::KVTRestClientSettings(QStringLiteral("http"), m_service.host(), m_service.clientId(),
                                                        m_service.clientSecret()));
        m_client.setDefaultTimeoutInterval(30.0);
        const auto grant = m_service.signIn();
        m_client.setCredential(kvt::KVTOAuthCredential(grant.accessToken, QStringLiteral("bearer"), grant.refreshToken,
                                                       QDateTime::currentDateTimeUtc().addSecs(3600), grant.login));
    }

    void TearDown() override
    {
        m_client.logout();
        ferrow::Keychain::shared().setBackend(m_previousKeychain);
    }

    // Waits for the call to report; false when it never did.
    static bool finished(const Outcome &outcome) { return waitUntil([&] { return outcome.calls() > 0; }); }

    ferrow::dev::ScopedDevService m_service;
    kvt::KVTRestClient m_client;
    std::shared_ptr<ferrow::KeychainBackend> m_previousKeychain;
};

} // namespace ferrow::test
