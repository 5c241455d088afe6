/*
 * Runs the user manager through its states, first on local instances and later on the shared one:
 * empty, filled, replaced, signed out. JSON text becomes a model object, goes in through a setter,
 * and comes back through getters or is counted by connected lambdas. The threading tests compare
 * against the application object's thread, so an application must exist before they run. Tests on
 * the shared managers touch state that outlives them, so they reset it themselves, and the order
 * of their sign-ins matters.
 */
#include "ModelTestSupport.h"

#include "TestSupport.h"

#include "model/GroupsManager.h"
#include "model/MCSAddressesManager.h"
#include "model/MCSUsersManager.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using modeltest::fixture;
using modeltest::json;

namespace {

MCSUser user(const char *text)
{
    return MCSUser(json(text));
}

} // namespace

TEST(MCSUsersManager, StartsEmpty)
{
    MCSUsersManager manager;
    EXPECT_FALSE(manager.me());
    EXPECT_FALSE(manager.currentEnterprise());
    EXPECT_TRUE(manager.users().empty());
    EXPECT_FALSE(manager.currentUserMyFolderName());
    EXPECT_FALSE(manager.userWithID(MCSNumber(qint64(42))));
    EXPECT_TRUE(manager.emailFilterdAddress().empty());
}

TEST(MCSUsersManager, LookupsOverTheUserList)
{
    MCSUsersManager manager;
    manager.setMe(user(R"({"id": 1, "login": "demo", "cloud_home": "demo-home"})"));
    // Ids 42.0 and 42 are the same number, so the list holds a duplicate, and a lookup of 42 must
    // give the first entry. The three email forms (empty, absent, filled) feed the address check
    // below.
    manager.setUsers({user(R"({"id": 42.0, "login": "first", "email": ""})"),
                      user(R"({"id": 42, "login": "second"})"),
                      user(R"({"id": 7, "login": "third", "email": "third@example.com", "family_name": "T", "first_name": "H"})")});
    EXPECT_EQ(manager.currentUserMyFolderName(), QStringLiteral("demo-home"));
    EXPECT_EQ(manager.userWithID(MCSNumber(qint64(42)))->login(), QStringLiteral("first"));
    // The key is a double here while the JSON id is an integer; lookup goes by numeric value.
    EXPECT_EQ(manager.userWithID(MCSNumber(7.0))->login(), QStringLiteral("third"));
    EXPECT_FALSE(manager.userWithID(MCSNumber(qint64(8))));

    const auto addresses = manager.emailFilterdAddress();
    // An empty email and a missing one are both skipped, which leaves one address out of three
    // users.
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_EQ(addresses[0].email(), QStringLiteral("third@example.com"));
    EXPECT_EQ(addresses[0].familyName(), QStringLiteral("T"));
    EXPECT_EQ(addresses[0].firstName(), QStringLiteral("H"));
    // The address takes over the names and the email but not the user's id 7.
    EXPECT_FALSE(addresses[0].identifier());
}

TEST(MCSUsersManager, StoresCopies)
{
    MCSUsersManager manager;
    MCSUser mine = user(R"({"id": 1, "login": "demo"})");
    manager.setMe(mine);
    // Reassigning the local after the setter would show through if the manager had kept a
    // reference to it.
    mine = user(R"({"id": 2, "login": "changed"})");
    EXPECT_EQ(manager.me()->login(), QStringLiteral("demo"));
    EXPECT_EQ(manager.me()->login(), manager.me()->login());
}

TEST(MCSUsersManager, EverySetNotifiesOnTheMainThread)
{
    MCSUsersManager manager;
    int meChanges = 0;
    int enterpriseChanges = 0;
    QObject::connect(&manager, &MCSUsersManager::meChanged, [&](const std::optional<MCSUser> &) { ++meChanges; });
    QObject::connect(&manager, &MCSUsersManager::currentEnterpriseChanged,
                     [&](const std::optional<MCSEnterprise> &) { ++enterpriseChanges; });
    const MCSUser demo = user(R"({"id": 1, "login": "demo"})");
    manager.setMe(demo);
    manager.setMe(demo); // an equal value notifies again
    manager.setCurrentEnterprise(MCSEnterprise(fixture(QStringLiteral("enterprises_current.json"))));
    manager.setCurrentEnterprise(std::nullopt);
    // No event loop runs before these checks, so on the main thread a setter has to notify before
    // it returns.
    EXPECT_EQ(meChanges, 2);
    EXPECT_EQ(enterpriseChanges, 2);
}

TEST(MCSUsersManager, SettingFromAWorkerThreadNotifiesOnTheMainThread)
{
    MCSUsersManager manager;
    QThread *mainThread = QCoreApplication::instance()->thread();
    std::vector<QString> logins;
    std::atomic<bool> allOnMainThread = true;
    // A lambda connected without a context object runs in the thread that emits, so the current
    // thread shows where the signal came from. The plain vector relies on that being the main
    // thread; the flag is atomic.
    QObject::connect(&manager, &MCSUsersManager::meChanged, [&](const std::optional<MCSUser> &me) {
        allOnMainThread = allOnMainThread && QThread::currentThread() == mainThread;
        logins.push_back(me ? me->login().value_or(QString()) : QStringLiteral("(none)"));
    });
    QThread *worker = QThread::create([&manager] {
        manager.setMe(MCSUser(json(R"({"id": 1, "login": "first"})")));
        manager.setMe(MCSUser(json(R"({"id": 2, "login": "second"})")));
    });
    worker->start();
    // Waiting blocks the main thread, so nothing queued to it can be delivered until the worker
    // has finished both calls.
    worker->wait();
    delete worker;
    // The value is stored at once; the signals follow on the main thread, in order.
    EXPECT_EQ(manager.me()->login(), QStringLiteral("second"));
    // This call comes from the main thread while the worker's two notifications may still be
    // queued. It must not overtake them, as the expected order below shows.
    manager.setMe(std::nullopt);
    ASSERT_TRUE(ferrow::test::waitUntil([&] { return logins.size() == 3; }));
    EXPECT_TRUE(allOnMainThread);
    EXPECT_EQ(logins, (std::vector<QString>{"first", "second", "(none)"}));
}

// Per-account caches never outlive the account: the next user must not see the previous
// user's colleagues or groups.
TEST(MCSUsersManager, AccountChangeClearsPerAccountCaches)
{
    MCSUsersManager &manager = *MCSUsersManager::sharedManager();
    // Signing out before connecting keeps an account left by an earlier test out of the count.
    manager.setMe(std::nullopt);
    int accountChanges = 0;
    const QMetaObject::Connection connection =
        QObject::connect(&manager, &MCSUsersManager::accountChanged, [&] { ++accountChanges; });
    // Puts one entry into each cache, so that an empty result later proves a clearing and not a
    // cache that was empty anyway.
    const auto fill = [&manager] {
        manager.setUsers({user(R"({"id": 5, "email": "x@example.com"})")});
        GroupsManager::shared().setGroups({MCSGroup(json(R"({"id": 1, "common_name": "Sales"})"))});
        MCSAddressesManager::sharedManager()->setAddresses({MCSAddress(json(R"({"id": 9, "email": "a@example.com"})"))});
    };

    manager.setMe(user(R"({"id": 1, "login": "demo"})"));
    fill();
    // Id and login stay the same and only the name is new, so this is no account change and the
    // count stays at 1.
    manager.setMe(user(R"({"id": 1, "login": "demo", "name": "Refreshed"})"));
    EXPECT_EQ(manager.users().size(), 1u) << "a refresh of the same account keeps the caches";
    EXPECT_TRUE(GroupsManager::shared().groupByID(1));
    EXPECT_EQ(accountChanges, 1);

    manager.setMe(user(R"({"id": 2, "login": "other"})"));
    EXPECT_TRUE(manager.users().empty());
    EXPECT_TRUE(manager.emailFilterdAddress().empty());
    EXPECT_FALSE(GroupsManager::shared().groupByID(1));
    EXPECT_TRUE(MCSAddressesManager::sharedManager()->addresses().empty());
    EXPECT_EQ(accountChanges, 2);

    fill();
    // Signing out counts as an account change too, the third after the sign-ins of users 1 and 2.
    manager.setMe(std::nullopt); // logout
    EXPECT_TRUE(manager.users().empty());
    EXPECT_TRUE(GroupsManager::shared().groups().empty());
    EXPECT_TRUE(MCSAddressesManager::sharedManager()->addresses().empty());
    EXPECT_EQ(accountChanges, 3);
    // The shared manager outlives this test; a connection left in place would increment a local
    // variable that no longer exists.
    QObject::disconnect(connection);
}

TEST(MCSUsersManager, OtherInstancesLeaveTheSharedGroupListAlone)
{
    GroupsManager::shared().setGroups({MCSGroup(json(R"({"id": 1})"))});
    MCSUsersManager manager;
    // A full sign-in and sign-out on a local instance must leave group 1 in place: the clearing
    // belongs to the shared instance.
    manager.setMe(user(R"({"id": 1})"));
    manager.setMe(std::nullopt);
    EXPECT_TRUE(GroupsManager::shared().groupByID(1));
    GroupsManager::shared().clear();
}

TEST(MCSUsersManager, SharedManagerLivesOnTheMainThread)
{
    MCSUsersManager *fromWorker = nullptr;
    // Run alone, this test makes its first call from the worker, and a QObject belongs by default
    // to the thread that constructs it. The manager must belong to the main thread instead, since
    // the worker is deleted right after.
    QThread *worker = QThread::create([&fromWorker] { fromWorker = MCSUsersManager::sharedManager(); });
    worker->start();
    worker->wait();
    delete worker;
    EXPECT_EQ(fromWorker, MCSUsersManager::sharedManager());
    EXPECT_EQ(fromWorker->thread(), QCoreApplication::instance()->thread());
}
