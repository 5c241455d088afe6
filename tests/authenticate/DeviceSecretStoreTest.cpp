/*
 * Tests the store of device secrets, which keeps a list of immutable shared records in memory and
 * writes it as one JSON item to the keychain. add() and remove() touch memory only, update() and
 * save() write the whole list, and restore() reads it back. Most tests run on a memory keychain
 * that can be told to fail, which shows what the store keeps, reports and retries. The final test
 * does a round trip through the real secret service.
 */
#include "quorvane/DeviceSecretRepogitory.h"

#include "core/Keychain.h"
#include "core/NotificationCenter.h"
#include "core/SecretServiceKeychainBackend.h"
#include "SignInTestSupport.h"
#include "testing/ManualClock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace ferrow;
using Record = DeviceSecretRepogitory::Record;

namespace {

// Makes a new record at each call. The store tells records apart by pointer as well as by content,
// so two calls with equal arguments give two different entries.
Record secret(const QString &digest, const QString &host, const QString &login,
              std::optional<QString> email = std::nullopt)
{
    return std::make_shared<const DeviceSecret>(digest, std::move(email), host, login);
}

class DeviceSecretStoreTest : public ::testing::Test
{
protected:
    // Reads the backend directly, so a test sees what was really written and not what the store
    // believes. Empty when no item has been saved under the store's service and key without an
    // access group.
    std::optional<QByteArray> storedData() const
    {
        for (const KeychainItem &item : m_keychain.backend->items()) {
            if (item.service == DeviceSecretRepogitory::serviceName && item.account == DeviceSecretRepogitory::key
                && item.accessGroup.isEmpty())
                return item.data;
        }
        return std::nullopt;
    }

    // Declared before the store, so the memory keychain is in place when the store is built and
    // outlives it.
    test::ScopedMemoryKeychain m_keychain;
    DeviceSecretRepogitory m_store;
};

// The host must be equal, and the given login must equal either the login or the e-mail of the
// record.
TEST_F(DeviceSecretStoreTest, FindMatchesHostAndLoginOrEmailExactly)
{
    const Record byEmail = secret(QStringLiteral("d1"), QStringLiteral("a.example"), QStringLiteral("hana"),
                                  QStringLiteral("hana@example.com"));
    const Record other = secret(QStringLiteral("d2"), QStringLiteral("b.example"), QStringLiteral("hana"));
    m_store.add(byEmail);
    m_store.add(other);

    const struct
    {
        const char *login;
        std::optional<QString> enterprise;
        const char *host;
        // Compared as a pointer: find() has to return the very record that was added, or null.
        Record expected;
    } cases[] = {
        {"hana", std::nullopt, "a.example", byEmail},
        {"hana@example.com", std::nullopt, "a.example", byEmail},
        {"hana", QStringLiteral("any-enterprise"), "a.example", byEmail}, // the enterprise never counts
        {"hana", std::nullopt, "b.example", other},
        {"Hana", std::nullopt, "a.example", nullptr},                     // case-sensitive
        {"hana@example.com", std::nullopt, "b.example", nullptr},         // other has no e-mail
        {"hana", std::nullopt, "c.example", nullptr},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(m_store.find({QString::fromLatin1(c.login), c.enterprise, QString::fromLatin1(c.host)}), c.expected)
            << c.login << " " << c.host;
    }
}

// Adding the same pointer twice leaves one entry, while a second record with equal fields makes
// two. update() looks for host and login, not the digest, and takes out one match only.
TEST_F(DeviceSecretStoreTest, AddKeepsIdentityAndUpdateReplacesOnlyTheFirstMatch)
{
    const Record first = secret(QStringLiteral("d1"), QStringLiteral("h"), QStringLiteral("u"));
    const Record second = secret(QStringLiteral("d1"), QStringLiteral("h"), QStringLiteral("u"));
    m_store.add(first);
    m_store.add(first);
    m_store.add(second); // equal fields, another record
    ASSERT_EQ(m_store.array().size(), 2u);

    const Record third = secret(QStringLiteral("d3"), QStringLiteral("h"), QStringLiteral("u"));
    EXPECT_FALSE(m_store.update(third).has_value());
    // The list was first, second. The update drops first and appends third at the end, so it does
    // not take over the old position.
    EXPECT_EQ(m_store.array(), (std::vector<Record>{second, third}));
    // Both remaining records match this key; the earlier one wins, which is the older secret here.
    EXPECT_EQ(m_store.find({QStringLiteral("u"), std::nullopt, QStringLiteral("h")}), second);

    // What update() saved is the whole list.
    const auto stored = storedData();
    ASSERT_TRUE(stored.has_value());
    const auto read = DeviceSecretRepogitory::unarchive(*stored);
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ(read->at(1)->digest(), QStringLiteral("d3"));
}

// After remove() the list in memory is empty while the keychain still holds one record. A removal
// that should last needs a save() after it.
TEST_F(DeviceSecretStoreTest, RemoveChangesMemoryOnly)
{
    const Record record = secret(QStringLiteral("d1"), QStringLiteral("h"), QStringLiteral("u"));
    EXPECT_FALSE(m_store.update(record).has_value());
    m_store.remove(QStringLiteral("u"), std::nullopt, QStringLiteral("h"));
    EXPECT_TRUE(m_store.array().empty());
    EXPECT_EQ(DeviceSecretRepogitory::unarchive(*storedData())->size(), 1u);
}

// The error carries the keychain status as its code. The record stays in the list in spite of the
// failure, so an issued secret is not lost with the write.
TEST_F(DeviceSecretStoreTest, FailedSaveReportsTheKeychainErrorAndKeepsTheNewList)
{
    m_keychain.backend->setFailure(KeychainStatus::InteractionNotAllowed);
    const Record record = secret(QStringLiteral("d1"), QStringLiteral("h"), QStringLiteral("u"));
    const auto error = m_store.update(record);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain(), Keychain::ErrorDomain);
    EXPECT_EQ(error->code(), qint64(KeychainStatus::InteractionNotAllowed));
    EXPECT_EQ(m_store.array(), std::vector<Record>{record});
}

TEST_F(DeviceSecretStoreTest, TheNextSaveCatchesUpAFailedOne)
{
    m_keychain.backend->setFailure(KeychainStatus::InteractionNotAllowed);
    ASSERT_TRUE(m_store.update(secret(QStringLiteral("d1"), QStringLiteral("h"), QStringLiteral("u"))).has_value());
    EXPECT_FALSE(storedData());
    // Setting Success is how the simulated failure is lifted. save() then writes the full list,
    // including the record that update() could not store.
    m_keychain.backend->setFailure(KeychainStatus::Success);
    ASSERT_FALSE(m_store.save().has_value());
    ASSERT_TRUE(storedData());
    EXPECT_EQ(DeviceSecretRepogitory::unarchive(*storedData())->size(), 1u);
}

// A secret the keychain refuses waits in memory as unstored, survives a restore() from the
// stale item, and is written by the store itself at its next try once the keychain answers.
TEST_F(DeviceSecretStoreTest, ARefusedSecretWaitsUntilTheStoreWritesItByItself)
{
    auto clock = std::make_shared<test::ManualClock>();
    // The fixture has already built the store, so the store must look up the shared clock when it
    // starts waiting and not in its constructor.
    Clock::setShared(clock);
    int stored = 0;
    const ObserverToken observer = NotificationCenter::defaultCenter().addObserver(
        DeviceSecretRepogitory::didStoreNotification, nullptr, [&](const Notification &) { ++stored; });
    const DeviceSecretKey key{QStringLiteral("u"), std::nullopt, QStringLiteral("h")};
    // Puts an older secret for the same key into the keychain, which the later restore() will
    // read.
    ASSERT_FALSE(m_store.update(secret(QStringLiteral("stale"), QStringLiteral("h"), QStringLiteral("u"))));
    EXPECT_FALSE(m_store.unstored(key));
    EXPECT_FALSE(m_store.saveWaiting()); // nothing waits

    m_keychain.backend->setFailure(KeychainStatus::NotAvailable);
    const Record issued = secret(QStringLiteral("issued"), QStringLiteral("h"), QStringLiteral("u"));
    ASSERT_TRUE(m_store.update(issued));
    // unstored() returns the issued record itself, which tells a caller that this secret exists in
    // memory only.
    EXPECT_EQ(m_store.unstored(key), issued);
    EXPECT_TRUE(m_store.isWaitingForKeychain());
    // The first retry runs while the failure is still set. It must leave the store waiting, or the
    // second retry below would never come.
    clock->advance(DeviceSecretRepogitory::retryInterval); // still refused
    EXPECT_TRUE(m_store.isWaitingForKeychain());

    // Reading the keychain again keeps the issued secret, not the stale one it holds.
    m_keychain.backend->setFailure(KeychainStatus::Success);
    m_store.restore();
    EXPECT_EQ(m_store.find(key), issued);
    // restore() has read from a working keychain but written nothing, so the notification has not
    // been posted yet.
    EXPECT_EQ(stored, 0);

    // The second retry succeeds: one notification, nothing unstored, and a single saved record,
    // because the issued secret took the place of the stale one.
    clock->advance(DeviceSecretRepogitory::retryInterval);
    EXPECT_EQ(stored, 1);
    EXPECT_FALSE(m_store.isWaitingForKeychain());
    EXPECT_FALSE(m_store.unstored(key));
    const auto read = DeviceSecretRepogitory::unarchive(*storedData());
    ASSERT_TRUE(read && read->size() == 1u);
    EXPECT_EQ(read->front()->digest(), QStringLiteral("issued"));
    // The retry timer ends with the success and does not keep ticking.
    EXPECT_EQ(clock->activeTimerCount(), 0);

    // The observer refers to a local counter, so it has to go before the test returns. The manual
    // clock is then taken out of the shared slot, which the whole process uses.
    NotificationCenter::defaultCenter().removeObserver(observer);
    Clock::setShared(nullptr);
}

TEST_F(DeviceSecretStoreTest, StoredFormIsStrictJson)
{
    const QByteArray data = DeviceSecretRepogitory::archive(
        {secret(QStringLiteral("d1"), QStringLiteral("h"), QStringLiteral("u")),
         secret(QStringLiteral("d2"), QStringLiteral("h"), QStringLiteral("v"), QStringLiteral("v@example.com"))});
    const QJsonArray list = QJsonDocument::fromJson(data).array();
    ASSERT_EQ(list.size(), 2);
    // A missing e-mail leaves out its key altogether; it is not written as null, and the list
    // below shows that null is refused on reading. QJsonObject gives its keys sorted.
    EXPECT_EQ(list.at(0).toObject().keys(), (QStringList{"digest", "host", "login"}));
    EXPECT_EQ(list.at(1).toObject().value(QStringLiteral("email")).toString(), QStringLiteral("v@example.com"));

    const auto read = DeviceSecretRepogitory::unarchive(data);
    ASSERT_TRUE(read.has_value());
    EXPECT_FALSE(read->at(0)->email().has_value());

    // One bad entry makes the whole text unreadable. The cases include a wrong outer type, a
    // missing login, a number as login, an e-mail of null, text after the array and the start of a
    // binary property list.
    for (const char *bad : {"", "{}", "[1]", "[{\"digest\":\"d\",\"host\":\"h\"}]",
                            "[{\"digest\":\"d\",\"host\":\"h\",\"login\":7}]",
                            "[{\"digest\":\"d\",\"host\":\"h\",\"login\":\"u\",\"email\":null}]",
                            "[{\"digest\":\"d\",\"host\":\"h\",\"login\":\"u\"}] trailing", "bplist00"}) {
        EXPECT_FALSE(DeviceSecretRepogitory::unarchive(QByteArray(bad)).has_value()) << bad;
    }
}

// Fixes the whole text: the digest is replaced by a marker, and a missing e-mail prints as nil.
TEST_F(DeviceSecretStoreTest, DescriptionShowsNoDigest)
{
    EXPECT_EQ(secret(QStringLiteral("s3cr3t"), QStringLiteral("h"), QStringLiteral("u"))->description(),
              QStringLiteral("<DeviceSecret :{ digest=<redacted>, host=h, login=u, email=nil}>"));
}

// Three ways for a read to fail: no item, an item that does not parse, and a keychain that
// refuses. restore() must not replace the list with an empty one in any of them.
TEST_F(DeviceSecretStoreTest, CorruptOrMissingItemLeavesTheListUnchanged)
{
    const Record kept = secret(QStringLiteral("d1"), QStringLiteral("h"), QStringLiteral("u"));
    m_store.add(kept);

    m_store.restore(); // nothing stored yet
    EXPECT_EQ(m_store.array(), std::vector<Record>{kept});

    // Saved past the store but under its service and key, so that restore() finds it. The record
    // has no login, which unarchive() refuses.
    Keychain::shared().save({DeviceSecretRepogitory::serviceName, DeviceSecretRepogitory::key, {},
                             "[{\"digest\":\"d9\",\"host\":\"h\"}]", {}});
    m_store.restore();
    EXPECT_EQ(m_store.array(), std::vector<Record>{kept});

    m_keychain.backend->setFailure(KeychainStatus::AuthFailed);
    m_store.restore();
    EXPECT_EQ(m_store.array(), std::vector<Record>{kept});
}

// The real secret service of the test session: what one program saves, another reads back.
TEST(DeviceSecretKeychainTest, SaveAndRestoreThroughTheSecretService)
{
    // The keychain is shared by the whole process, so the earlier backend is kept and put back at
    // the end.
    const auto previous = Keychain::shared().backend();
    Keychain::shared().setBackend(std::make_shared<SecretServiceKeychainBackend>());

    DeviceSecretRepogitory writer;
    writer.add(secret(QStringLiteral("digest-1"), QStringLiteral("localhost:8080"), QStringLiteral("hana"),
                      QStringLiteral("hana@example.com")));
    writer.add(secret(QStringLiteral("digest-2"), QStringLiteral("ferrow.jp"), QStringLiteral("ken")));
    const auto error = writer.save();
    ASSERT_FALSE(error.has_value()) << error->debugDescription().toStdString();

    // A second store with an empty list of its own, so what it holds after restore() came from the
    // secret service.
    DeviceSecretRepogitory reader;
    reader.restore();
    ASSERT_EQ(reader.array().size(), 2u);
    // The records are different objects now, so their contents are compared. The order must
    // survive as well, since find() takes the first match.
    EXPECT_EQ(reader.array().at(0)->toJson(), writer.array().at(0)->toJson());
    EXPECT_EQ(reader.array().at(1)->toJson(), writer.array().at(1)->toJson());
    EXPECT_EQ(reader.find({QStringLiteral("hana@example.com"), std::nullopt, QStringLiteral("localhost:8080")})->digest(),
              QStringLiteral("digest-1"));

    // Must come before the backend is switched back; otherwise the removal would go to the other
    // backend and the item would stay in the session's secret service.
    Keychain::shared().remove(DeviceSecretRepogitory::serviceName, DeviceSecretRepogitory::key);
    Keychain::shared().setBackend(previous);
}

} // namespace
