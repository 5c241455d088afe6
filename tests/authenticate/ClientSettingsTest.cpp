/*
 * Checks how a settings dictionary becomes a configured REST client, and how the remembered login
 * is kept and cleaned up. configureRestClient joins the dictionary with the user from
 * UserSecretInfo, the secrets in DeviceSecretRepogitory and the machine id from SystemInfo. A
 * remembered user has two halves, an enciphered login in the user defaults and a password in the
 * keychain, and get() answers only when both can be read. Much of this state is shared by the
 * process, so the fixture clears the login, resets the system sources and holds a scoped keychain.
 */
#include "SignInTestSupport.h"

#include "support/authenticate/APIClientSettings.h"
#include "authenticate/Common/KeychainItem.h"
#include "quorvane/DeviceSecretRepogitory.h"
#include "support/authenticate/UserSecretInfo.h"

#include "KVTRestClient.h"

#include "core/Log.h"
#include "core/UserDefaults.h"

#include <gtest/gtest.h>

using namespace ferrow;

namespace {

// A complete dictionary with the four required keys. Each test changes its own copy, so a failure
// points to the one entry it altered.
QJsonObject entry()
{
    return QJsonObject{{"scheme", "https"}, {"host", "ferrow.example"}, {"client_id", "osx-client"},
                       {"client_secret", "very-secret"}, {"stone_host_port", "afp.ferrow.example:10548"}};
}

class ClientSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An invalid QVariant clears a login left by an earlier test. The scoped keychain does not
        // cover it, because the login is kept in the user defaults.
        UserDefaults::standard().setValue(UserSecretInfo::usernameDefaultsKey, QVariant());
    }
    void TearDown() override
    {
        // Undoes the sources that the device secret test installs, which would otherwise reach
        // later tests.
        SystemInfo::resetSources();
    }

    test::ScopedMemoryKeychain m_keychain;
};

// Only a JSON true turns the option on. The text "true" and the number 1 both read as false, so a
// mistyped entry cannot switch certificate checks off.
TEST_F(ClientSettingsTest, CertificatePolicyTakesOnlyATypedBoolean)
{
    const struct
    {
        const char *name;
        QJsonValue value;
        bool expected;
    } cases[] = {
        {"absent", QJsonValue(QJsonValue::Undefined), false},
        {"true", true, true},
        {"false", false, false},
        {"text true", QStringLiteral("true"), false},
        {"number 1", 1, false},
        {"null", QJsonValue(QJsonValue::Null), false},
    };
    for (const auto &c : cases) {
        QJsonObject dictionary = entry();
        // Undefined stands for a missing key: the insert is skipped and the dictionary goes in
        // without the option.
        if (!c.value.isUndefined())
            dictionary.insert(QStringLiteral("allow_invalid_ssl_certificate"), c.value);
        EXPECT_EQ(APIClientSettings(dictionary).allowInvalidSSLCertificate(), c.expected) << c.name;
    }
    const APIClientSettings settings(entry());
    EXPECT_EQ(settings.scheme(), QStringLiteral("https"));
    EXPECT_EQ(settings.host(), QStringLiteral("ferrow.example"));
    EXPECT_EQ(settings.clientID(), QStringLiteral("osx-client"));
    EXPECT_EQ(settings.clientSecret(), QStringLiteral("very-secret"));
}

TEST_F(ClientSettingsTest, InvalidDictionaryIsAFatalConfigurationError)
{
    // In this style the child starts the test program afresh instead of going on from a bare fork,
    // which matters when other threads may already be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char *key : {"scheme", "host", "client_id", "client_secret"}) {
        QJsonObject missing = entry();
        missing.remove(QLatin1String(key));
        // The expected text is a regular expression, so the square brackets have to be escaped.
        EXPECT_DEATH(APIClientSettings{missing}, "\\[APIClientSettings\\] Invalid dictionary format") << key;
    }
    QJsonObject numericHost = entry();
    // The key is present but holds a number, so this case shows that the type is checked as well
    // as the presence.
    numericHost.insert(QStringLiteral("host"), 443);
    EXPECT_DEATH(APIClientSettings{numericHost}, "Invalid dictionary format");
    EXPECT_DEATH(APIClientSettings{QJsonObject()}, "Invalid dictionary format");
}

TEST_F(ClientSettingsTest, HostnameAndBaseUrl)
{
    // hostname() gives the host entry back unchanged: localhost:18080 keeps its port, and "a b"
    // passes although it is no valid host name.
    const struct
    {
        const char *host;
        const char *hostname;
    } cases[] = {{"ferrow.example", "ferrow.example"}, {"localhost:18080", "localhost:18080"}, {"a b", "a b"}};
    for (const auto &c : cases) {
        QJsonObject dictionary = entry();
        dictionary.insert(QStringLiteral("host"), QString::fromLatin1(c.host));
        EXPECT_EQ(APIClientSettings(dictionary).hostname(), QString::fromLatin1(c.hostname)) << c.host;
    }
    // The base address is the scheme, "://" and the host, with no slash at the end.
    EXPECT_EQ(APIClientSettings(entry()).baseURLString(), QStringLiteral("https://ferrow.example"));
}

TEST_F(ClientSettingsTest, DescriptionShowsNoClientSecret)
{
    const QString description = APIClientSettings(entry()).description();
    // The full text is pinned, so a new field in the description fails here until someone has
    // decided whether it may be shown.
    EXPECT_EQ(description, QStringLiteral("<APIClientSettings :{ scheme=https, host=ferrow.example, clientID=osx-client, "
                                          "clientSecret=<redacted>, allowInvalidSSLCertificate=false}>"));
    EXPECT_FALSE(description.contains(QStringLiteral("very-secret")));
}

TEST_F(ClientSettingsTest, ConfigureInstallsSettingsAndTheRememberedUsersDeviceSecret)
{
    // Fixes the machine id, so that the uuid expected further down can be worked out from the same
    // string.
    SystemInfo::setSources(test::scratchSources(QStringLiteral("settings-device"), "0123456789abcdef0123456789abcdef",
                                                {}, {}));
    QJsonObject dictionary = entry();
    dictionary.insert(QStringLiteral("allow_invalid_ssl_certificate"), true);
    const APIClientSettings settings(dictionary);
    auto &store = DeviceSecretRepogitory::shared();

    // No remembered user: settings, persistence and stored credential, but no device secret.
    kvt::KVTRestClient client;
    // The same client is configured several times below, and each step builds on the device secret
    // the step before it left.
    settings.configureRestClient(client);
    ASSERT_TRUE(client.settings().has_value());
    EXPECT_EQ(client.settings()->host(), QStringLiteral("ferrow.example"));
    EXPECT_EQ(client.settings()->clientType(), QStringLiteral("osx"));
    EXPECT_TRUE(client.settings()->allowInvalidCertificates());
    EXPECT_TRUE(client.needsToPersistentCredential());
    EXPECT_FALSE(client.currentDeviceSecret().has_value());

    // A remembered user whose only secret is for another host: an earlier secret stays.
    UserSecretInfo::save(QStringLiteral("hana"), QStringLiteral("pw"));
    store.add(std::make_shared<const DeviceSecret>(QStringLiteral("other-host"), std::nullopt,
                                                   QStringLiteral("elsewhere.example"), QStringLiteral("hana")));
    // A marker value: if it is still there after the next call, the lack of a matching secret
    // neither cleared nor replaced it.
    client.setDeviceSecretWithDigest(QStringLiteral("earlier"), QStringLiteral("earlier-uuid"));
    settings.configureRestClient(client);
    EXPECT_EQ(client.currentDeviceSecret()->digest(), QStringLiteral("earlier"));

    // A secret of this host (found by the user's e-mail too): digest and this machine's uuid.
    store.add(std::make_shared<const DeviceSecret>(QStringLiteral("this-host"), QStringLiteral("hana"),
                                                   QStringLiteral("ferrow.example"), QStringLiteral("h.sato")));
    // The store now holds a secret for each of two hosts. The settings name ferrow.example, so
    // "this-host" is chosen and takes the place of "earlier".
    settings.configureRestClient(client);
    ASSERT_TRUE(client.currentDeviceSecret().has_value());
    EXPECT_EQ(client.currentDeviceSecret()->digest(), QStringLiteral("this-host"));
    EXPECT_EQ(client.currentDeviceSecret()->uuid(), SystemInfo::deviceUuid("0123456789abcdef0123456789abcdef"));

    // No machine id: the secret cannot be sent, and the one held stays.
    SystemInfo::setSources(test::scratchSources(QStringLiteral("settings-no-id"), {}, {}, {}));
    // The matching secret is still in the store, so only the missing machine id can keep
    // "this-host" from replacing "kept".
    client.setDeviceSecretWithDigest(QStringLiteral("kept"), QStringLiteral("kept-uuid"));
    settings.configureRestClient(client);
    EXPECT_EQ(client.currentDeviceSecret()->digest(), QStringLiteral("kept"));
}

TEST_F(ClientSettingsTest, RememberedLoginIsEncipheredAndPasswordOnlyInTheKeychain)
{
    // Nothing is remembered yet, because SetUp has cleared the login.
    EXPECT_FALSE(UserSecretInfo::get().has_value());

    UserSecretInfo::save(QStringLiteral("hana"), QStringLiteral("p@ss word"));
    const QByteArray stored = UserDefaults::standard().dataForKey(QStringLiteral("MCSUsername"));
    EXPECT_FALSE(stored.isEmpty());
    // The login must not be readable in the stored bytes.
    EXPECT_FALSE(stored.contains("hana"));
    // The password is filed under the service name Ferrow with the login as its account, so each
    // login has an entry of its own.
    const auto item = Keychain::shared().find(QStringLiteral("Ferrow"), QStringLiteral("hana"));
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->data, QByteArray("p@ss word"));

    auto user = UserSecretInfo::get();
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->login(), QStringLiteral("hana"));
    EXPECT_EQ(user->password(), QStringLiteral("p@ss word"));

    // A second login replaces the remembered one; the first password stays until clean-up.
    UserSecretInfo::save(QStringLiteral("ken"), QStringLiteral("other"));
    EXPECT_EQ(UserSecretInfo::get()->login(), QStringLiteral("ken"));
    EXPECT_TRUE(Keychain::shared().find(QStringLiteral("Ferrow"), QStringLiteral("hana")).has_value());

    // Data that does not decipher: none.
    UserDefaults::standard().setValue(QStringLiteral("MCSUsername"), QByteArray("not a cipher text"));
    // Both passwords are still in the keychain here, yet without a readable login there is no user
    // to return.
    EXPECT_FALSE(UserSecretInfo::get().has_value());
}

// The build gives the prefix: a logout cleans the group shared with the sync application, the
// same group the SDK keeps its credential copy in, and nothing that has an owner of its own.
TEST_F(ClientSettingsTest, DeleteAllRemovesPasswordsAndTheSharedGroupOnly)
{
    const QString group = Keychain::sharedAccessGroup();
    // The clean-up of the shared group depends on the prefix, so without one the rest of this test
    // would check the wrong case.
    ASSERT_TRUE(Keychain::appIdentifierPrefix().endsWith(QLatin1Char('.'))) << "the build sets a prefix";
    EXPECT_EQ(authenticate::KeychainItem::appIdentifierPrefix(), Keychain::appIdentifierPrefix());
    // The sync application and the SDK must name the same group, or the entries below would not
    // share it.
    EXPECT_EQ(kvt::FerrowCredential::accessGroup(), group);
    UserSecretInfo::save(QStringLiteral("hana"), QStringLiteral("pw"));
    UserSecretInfo::save(QStringLiteral("ken"), QStringLiteral("pw2"));
    Keychain::shared().save({QStringLiteral("com.brindlecove.FerrowOSX"), QStringLiteral("x"), group, "shared", {}});
    Keychain::shared().save({QStringLiteral("com.brindlecove.FerrowOSX"), QStringLiteral("y"), group, "shared", {}});
    // Has the same service and account as the first of these entries and differs only in its
    // access group, so it shows that the group decides what is removed.
    Keychain::shared().save({QStringLiteral("com.brindlecove.FerrowOSX"), QStringLiteral("x"), {}, "own group", {}});
    Keychain::shared().save({DeviceSecretRepogitory::serviceName, DeviceSecretRepogitory::key, {}, "[]", {}});
    Keychain::shared().save({QStringLiteral("KVTOAuthCredentialService"), QStringLiteral("h"), {}, "{}", {}});
    // Lies in the shared group under a service name of its own. It has to survive, so deleting
    // everything in the group would be wrong.
    Keychain::shared().save({kvt::kFerrowCredentialKeychainName, QStringLiteral("h"), group, "{}", {}});

    // The capture must exist before deleteAll runs, or the check for the missing message would
    // prove nothing.
    log::ScopedLogCapture capture;
    authenticate::KeychainItem::deleteAll();
    EXPECT_FALSE(capture.logger().contains(QStringLiteral("Failed to get an app identifier prefix.")));
    EXPECT_TRUE(Keychain::shared().findAll(QStringLiteral("Ferrow")).empty());
    const auto left = Keychain::shared().findAll(QStringLiteral("com.brindlecove.FerrowOSX"));
    // Three entries were saved under this service, two of them in the shared group; the one left
    // has no group.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left.front().accessGroup.isEmpty());
    EXPECT_TRUE(Keychain::shared().find(DeviceSecretRepogitory::serviceName, DeviceSecretRepogitory::key).has_value());
    EXPECT_TRUE(Keychain::shared().find(QStringLiteral("KVTOAuthCredentialService"), QStringLiteral("h")).has_value());
    EXPECT_TRUE(Keychain::shared().find(kvt::kFerrowCredentialKeychainName, QStringLiteral("h"), group).has_value());

    // The remembered login stays, its password is gone: nothing is remembered any more.
    EXPECT_FALSE(UserDefaults::standard().dataForKey(QStringLiteral("MCSUsername")).isEmpty());
    EXPECT_FALSE(UserSecretInfo::get().has_value());
}

TEST_F(ClientSettingsTest, WithoutAPrefixOnlyThePasswordsGo)
{
    const QString prefix = Keychain::appIdentifierPrefix();
    // Read while the prefix is still set, since the entry has to be saved under the real group for
    // the check at the end to mean anything.
    const QString group = Keychain::sharedAccessGroup();
    UserSecretInfo::save(QStringLiteral("hana"), QStringLiteral("pw"));
    Keychain::shared().save({QStringLiteral("com.brindlecove.FerrowOSX"), QStringLiteral("x"), group, "shared", {}});

    // This changes the prefix for the whole process, which is why the old value is kept above.
    Keychain::setAppIdentifierPrefix(QString());
    log::ScopedLogCapture capture;
    authenticate::KeychainItem::deleteAll();
    // Put back straight after the call, before any check, so that later tests find the prefix
    // again.
    Keychain::setAppIdentifierPrefix(prefix);
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("Failed to get an app identifier prefix.")));
    EXPECT_TRUE(Keychain::shared().findAll(QStringLiteral("Ferrow")).empty());
    // The shared entry stays, because without a prefix its group is not cleaned; the passwords do
    // not depend on it and are gone.
    EXPECT_EQ(Keychain::shared().findAll(QStringLiteral("com.brindlecove.FerrowOSX")).size(), 1u);
}

} // namespace
