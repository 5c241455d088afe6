#include "core/Keychain.h"
#include "core/SecretServiceKeychainBackend.h"
#include "testing/MemoryKeychainBackend.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>

using namespace ferrow;

namespace {

struct BackendCase
{
    const char *name;
    std::function<std::shared_ptr<KeychainBackend>()> make;
};

class KeychainBackendTest : public ::testing::TestWithParam<BackendCase>
{
protected:
    void SetUp() override
    {
        m_backend = GetParam().make();
        // Names of their own: test programs share one keyring and run side by side.
        const QString unique = QStringLiteral("%1.%2").arg(QCoreApplication::applicationPid())
                                   .arg(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        m_service = QStringLiteral("com.brindlecove.FerrowOSX.test.") + unique;
        m_keychain = std::make_unique<Keychain>(m_backend);
        if (dynamic_cast<SecretServiceKeychainBackend *>(m_backend.get())) {
            KeychainStatus status;
            m_keychain->find(m_service, QStringLiteral("probe"), {}, &status);
            if (status == KeychainStatus::NotAvailable && qEnvironmentVariableIsEmpty("FERROW_TEST_SESSION"))
                GTEST_SKIP() << "no secret service outside scripts/with-test-session";
        }
    }
    void TearDown() override
    {
        if (m_keychain)
            m_keychain->removeAll(m_service);
    }

    KeychainItem item(const QString &account, const QByteArray &data, const QString &group = {}) const
    {
        return KeychainItem{m_service, account, group, data, {}};
    }

    std::shared_ptr<KeychainBackend> m_backend;
    std::unique_ptr<Keychain> m_keychain;
    QString m_service;
};

TEST_P(KeychainBackendTest, AddFindUpdateRemoveKeepsBytesIntact)
{
    const QByteArray binary("\x00\x01\xfe\xff secret\n\x00", 12);
    ASSERT_EQ(m_keychain->add(item(QStringLiteral("api.localhost"), binary)), KeychainStatus::Success);
    EXPECT_EQ(m_keychain->add(item(QStringLiteral("api.localhost"), "again")), KeychainStatus::DuplicateItem);

    KeychainStatus status;
    auto found = m_keychain->find(m_service, QStringLiteral("api.localhost"), {}, &status);
    ASSERT_TRUE(found) << int(status);
    EXPECT_EQ(found->data, binary);
    EXPECT_EQ(found->label, m_service);

    KeychainItem changed = item(QStringLiteral("api.localhost"), "second");
    changed.label = QStringLiteral("Ferrow Credential");
    ASSERT_EQ(m_keychain->update(changed), KeychainStatus::Success);
    found = m_keychain->find(m_service, QStringLiteral("api.localhost"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->data, QByteArray("second"));
    EXPECT_EQ(found->label, QStringLiteral("Ferrow Credential"));
    EXPECT_EQ(m_keychain->findAll(m_service).size(), 1u);

    EXPECT_EQ(m_keychain->remove(m_service, QStringLiteral("api.localhost")), KeychainStatus::Success);
    EXPECT_FALSE(m_keychain->find(m_service, QStringLiteral("api.localhost"), {}, &status));
    EXPECT_EQ(status, KeychainStatus::ItemNotFound);
    EXPECT_EQ(m_keychain->remove(m_service, QStringLiteral("api.localhost")), KeychainStatus::ItemNotFound);
    EXPECT_EQ(m_keychain->update(changed), KeychainStatus::ItemNotFound);
}

TEST_P(KeychainBackendTest, SaveAddsOrUpdates)
{
    EXPECT_EQ(m_keychain->save(item(QStringLiteral("DeviceSecret"), "one")), KeychainStatus::Success);
    EXPECT_EQ(m_keychain->save(item(QStringLiteral("DeviceSecret"), "two")), KeychainStatus::Success);
    auto found = m_keychain->find(m_service, QStringLiteral("DeviceSecret"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->data, QByteArray("two"));
    EXPECT_EQ(m_keychain->findAll(m_service).size(), 1u);
}

TEST_P(KeychainBackendTest, AccessGroupsKeepItemsApart)
{
    const QString shared = QStringLiteral("TEAM.com.brindlecove.ferrow.macos.keychain.shared");
    ASSERT_EQ(m_keychain->add(item(QStringLiteral("alice"), "own")), KeychainStatus::Success);
    ASSERT_EQ(m_keychain->add(item(QStringLiteral("alice"), "shared", shared)), KeychainStatus::Success);
    ASSERT_EQ(m_keychain->add(item(QStringLiteral("bob"), "shared too", shared)), KeychainStatus::Success);

    EXPECT_EQ(m_keychain->find(m_service, QStringLiteral("alice"))->data, QByteArray("own"));
    EXPECT_EQ(m_keychain->find(m_service, QStringLiteral("alice"), shared)->data, QByteArray("shared"));
    EXPECT_EQ(m_keychain->findAll(m_service).size(), 3u);
    EXPECT_EQ(m_keychain->findAll(m_service, shared).size(), 2u);

    EXPECT_EQ(m_keychain->removeAll(m_service, shared), KeychainStatus::Success);
    const auto left = m_keychain->findAll(m_service);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].account, QStringLiteral("alice"));
    EXPECT_TRUE(left[0].accessGroup.isEmpty());

    KeychainStatus status;
    EXPECT_TRUE(m_keychain->findAll(m_service, shared, &status).empty());
    EXPECT_EQ(status, KeychainStatus::ItemNotFound);
}

INSTANTIATE_TEST_SUITE_P(Backends, KeychainBackendTest,
                         ::testing::Values(BackendCase{"Memory", [] { return std::make_shared<test::MemoryKeychainBackend>(); }},
                                           BackendCase{"SecretService", [] { return std::make_shared<SecretServiceKeychainBackend>(); }}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Keychain, SharedBackendCanBeSwappedAndErrorsDescribeTheStatus)
{
    auto memory = std::make_shared<test::MemoryKeychainBackend>();
    auto original = Keychain::shared().backend();
    Keychain::shared().setBackend(memory);
    EXPECT_EQ(Keychain::shared().save({QStringLiteral("Ferrow"), QStringLiteral("alice"), {}, "pw", {}}), KeychainStatus::Success);
    EXPECT_EQ(memory->items().size(), 1u);

    memory->setFailure(KeychainStatus::InteractionNotAllowed);
    KeychainStatus status;
    EXPECT_FALSE(Keychain::shared().find(QStringLiteral("Ferrow"), QStringLiteral("alice"), {}, &status));
    const ferrow::Error error = Keychain::errorForStatus(status);
    EXPECT_EQ(error.domain(), Keychain::ErrorDomain);
    EXPECT_EQ(error.code(), -25308);
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("User interaction is not allowed."));
    Keychain::shared().setBackend(original);
}

} // namespace
