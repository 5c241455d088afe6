/*
 * Checks that credentials survive a round trip through the keychain and that storing them
 * announces an update. The fixture swaps the process-wide keychain backend and notification center
 * for an in-memory and a recording one, so its tests can look at stored items and count
 * announcements directly. The last test goes without the fixture and uses the session's own secret
 * service and bus. A stored credential exists twice, as a private item and as a shared copy read
 * through FerrowCredential, and the tests follow both.
 */
#include "KVTOAuthCredential.h"

#include "core/DistributedNotificationCenter.h"
#include "core/Keychain.h"
#include "core/Log.h"
#include "testing/MemoryKeychainBackend.h"
#include "testing/RecordingDistributedNotificationCenter.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace kvt;
using ferrow::Keychain;

namespace {

// The expiry is fixed and far off, so two credentials built from the same token compare equal at
// whatever time the test runs. The refresh token follows the token: "one" gives "refresh-one".
KVTOAuthCredential credential(const QString &token)
{
    return KVTOAuthCredential(token, QStringLiteral("bearer"), QStringLiteral("refresh-") + token,
                              QDateTime(QDate(2100, 1, 1), QTime(12, 0), Qt::UTC), QStringLiteral("alice"));
}

class CredentialKeychainTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both originals are saved before either is replaced, since they are process-wide and
        // TearDown() has to hand them back to later tests.
        m_previousBackend = Keychain::shared().backend();
        m_previousCenter = ferrow::DistributedNotificationCenter::defaultCenter();
        Keychain::shared().setBackend(m_keychain);
        ferrow::DistributedNotificationCenter::setDefaultCenter(m_distributed);
    }
    void TearDown() override
    {
        Keychain::shared().setBackend(m_previousBackend);
        ferrow::DistributedNotificationCenter::setDefaultCenter(m_previousCenter);
    }

    // Counts posts since the test began, because each test gets a fresh fixture and so a fresh
    // recorder.
    int updatePosts() const { return int(m_distributed->posted().count(FerrowCredentialDidUpdateNotification)); }

    std::shared_ptr<ferrow::test::MemoryKeychainBackend> m_keychain = std::make_shared<ferrow::test::MemoryKeychainBackend>();
    std::shared_ptr<ferrow::test::RecordingDistributedNotificationCenter> m_distributed =
        std::make_shared<ferrow::test::RecordingDistributedNotificationCenter>();
    std::shared_ptr<ferrow::KeychainBackend> m_previousBackend;
    std::shared_ptr<ferrow::DistributedNotificationCenter> m_previousCenter;
};

TEST_F(CredentialKeychainTest, StoreUpdateReadAndDelete)
{
    const QString host = QStringLiteral("example.test");
    ferrow::log::ScopedLogCapture capture;
    EXPECT_FALSE(KVTOAuthCredential::retrieveCredentialWithIdentifier(host));
    EXPECT_TRUE(capture.logger().contains(
        QStringLiteral("KVTOAuthCredential: Unable to fetch credential with identifier \"example.test\" (OSStatus: -25300)")));
    // A failed read announces nothing, which makes the counts below start from zero.
    EXPECT_EQ(updatePosts(), 0);

    ASSERT_TRUE(KVTOAuthCredential::storeCredential(credential(QStringLiteral("one")), host));
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("KVTOAuthCredential: Add credential to keychain with identifier \"example.test\".")));
    EXPECT_EQ(updatePosts(), 1);
    const auto first = Keychain::shared().find(kKVTOAuthCredentialServiceName, host);
    ASSERT_TRUE(first);
    // The private item carries no access group. The shared copy is the one filed under a group,
    // checked further down.
    EXPECT_TRUE(first->accessGroup.isEmpty());

    // Updating reads the old one first, which rewrites the shared copy: two announcements.
    ASSERT_TRUE(KVTOAuthCredential::storeCredential(credential(QStringLiteral("two")), host));
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("KVTOAuthCredential: Credential for identifier \"example.test\" is exists.")));
    // One post from the first store plus the two of this update.
    EXPECT_EQ(updatePosts(), 3);
    EXPECT_EQ(KVTOAuthCredential::retrieveCredentialWithIdentifier(host), credential(QStringLiteral("two")));
    const auto shared = FerrowCredential::credentialWithIdentifier(host);
    EXPECT_EQ(shared, credential(QStringLiteral("two")));
    EXPECT_EQ(FerrowCredential::keychainQueryWithIdentifier(host).accessGroup,
              Keychain::appIdentifierPrefix() + QStringLiteral("com.brindlecove.ferrow.macos.keychain.shared"));
    EXPECT_FALSE(Keychain::appIdentifierPrefix().isEmpty());

    ASSERT_TRUE(KVTOAuthCredential::deleteCredentialWithIdentifier(host));
    // The backend is empty only if the deletion took the shared copy along with the private one.
    EXPECT_TRUE(m_keychain->items().empty());
    EXPECT_FALSE(KVTOAuthCredential::deleteCredentialWithIdentifier(host));
    // Storing no credential deletes.
    ASSERT_TRUE(KVTOAuthCredential::storeCredential(credential(QStringLiteral("three")), host));
    EXPECT_TRUE(KVTOAuthCredential::storeCredential(std::nullopt, host));
    EXPECT_TRUE(m_keychain->items().empty());
}

TEST_F(CredentialKeychainTest, UnreadableItemIsReplacedAndFailuresOnlyLog)
{
    const QString host = QStringLiteral("example.test");
    // Planted straight in the keychain, past the credential code, so that the item exists but its
    // data cannot be decoded.
    Keychain::shared().add({kKVTOAuthCredentialServiceName, host, QString(), "garbage", QString()});
    EXPECT_FALSE(KVTOAuthCredential::retrieveCredentialWithIdentifier(host));
    EXPECT_TRUE(KVTOAuthCredential::storeCredential(credential(QStringLiteral("one")), host));
    EXPECT_EQ(KVTOAuthCredential::retrieveCredentialWithIdentifier(host), credential(QStringLiteral("one")));

    // Starts after the garbage item was dealt with, so the status found below comes from the
    // failing backend.
    ferrow::log::ScopedLogCapture capture;
    m_keychain->setFailure(ferrow::KeychainStatus::InteractionNotAllowed);
    EXPECT_FALSE(KVTOAuthCredential::storeCredential(credential(QStringLiteral("two")), host));
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("(OSStatus: -25308)")));
    EXPECT_FALSE(KVTOAuthCredential::retrieveCredentialWithIdentifier(host));
}

// The real secret service of the test session, and the update signal on the session bus.
TEST(CredentialSecretService, RoundTripAndBusSignal)
{
    auto center = ferrow::DistributedNotificationCenter::defaultCenter();
    QObject context;
    int updates = 0;
    center->addObserver(FerrowCredentialDidUpdateNotification, &context, [&updates](const ferrow::Notification &) { ++updates; });

    const QString host = QStringLiteral("secret-service.example.test");
    // The real keyring outlives the process, so an item left by an earlier run is removed first.
    // There may be none, hence the unchecked result.
    KVTOAuthCredential::deleteCredentialWithIdentifier(host);
    ASSERT_TRUE(KVTOAuthCredential::storeCredential(credential(QStringLiteral("live")), host));
    EXPECT_EQ(KVTOAuthCredential::retrieveCredentialWithIdentifier(host), credential(QStringLiteral("live")));
    EXPECT_EQ(FerrowCredential::credentialWithIdentifier(host), credential(QStringLiteral("live")));
    // The signal travels over the bus and arrives later, so the test waits for it, and asks for at
    // least one rather than an exact number.
    EXPECT_TRUE(ferrow::test::waitUntil([&updates] { return updates >= 1; }));

    ASSERT_TRUE(KVTOAuthCredential::deleteCredentialWithIdentifier(host));
    EXPECT_FALSE(KVTOAuthCredential::retrieveCredentialWithIdentifier(host));
    EXPECT_FALSE(FerrowCredential::credentialWithIdentifier(host));
}

} // namespace
