/*
 * Checks the Keychain calls against three kinds of storage. A parameterised suite runs the same
 * expectations on the in-memory backend and on the Secret Service. The tests of the shared
 * Keychain swap in the memory backend to simulate failures and a locked keyring, and put the
 * original back at the end. The remaining tests start a private D-Bus session bus, a keyring
 * daemon on it and a helper process, and compare the status numbers the helper prints while the
 * keyring is stopped, started or locked.
 */
#include "core/Keychain.h"
#include "core/SecretServiceKeychainBackend.h"
#include "testing/MemoryKeychainBackend.h"

#include "PrivateBus.h"
#include "PrivateKeyring.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace ferrow;

namespace {

// One backend to run the suite on. It holds a factory and not a backend, so that nothing is
// created when the tests are registered and each test gets an instance of its own.
struct BackendCase
{
    // Becomes the last part of the test's name, where googletest accepts letters, digits and
    // underscores.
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
        // Process id and test name make the service unique, as in
        // "com.brindlecove.FerrowOSX.test.4711.SaveAddsOrUpdates/Memory". The counts the tests
        // expect from findAll rely on that.
        m_service = QStringLiteral("com.brindlecove.FerrowOSX.test.") + unique;
        m_keychain = std::make_unique<Keychain>(m_backend);
        // Only the Secret Service can be missing from the machine, so the memory backend is not
        // probed.
        if (dynamic_cast<SecretServiceKeychainBackend *>(m_backend.get())) {
            KeychainStatus status;
            // The account need not exist. Only the status counts: ItemNotFound already proves that
            // a service answered.
            m_keychain->find(m_service, QStringLiteral("probe"), {}, &status);
            // With FERROW_TEST_SESSION set a service is expected to be there, so its absence is
            // not excused here and the test's own expectations fail.
            if (status == KeychainStatus::NotAvailable && qEnvironmentVariableIsEmpty("FERROW_TEST_SESSION"))
                FERROW_SKIP_OR_FAIL_WITHOUT("no secret service outside scripts/with-test-session");
        }
    }
    void TearDown() override
    {
        // googletest calls TearDown even when SetUp ended early, possibly before the keychain was
        // made. The removal matters for the Secret Service, whose items would outlive the test
        // program.
        if (m_keychain)
            m_keychain->removeAll(m_service);
    }

    // Builds an item under this test's service with an empty label; once added, it is found again
    // with the service name as its label.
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
    // The length has to be given: the first byte is NUL, so a length taken from the C string would
    // be zero. The bytes 0xfe and 0xff never occur in UTF-8, so a backend that treated the data as
    // text would damage them.
    const QByteArray binary("\x00\x01\xfe\xff secret\n\x00", 12);
    ASSERT_EQ(m_keychain->add(item(QStringLiteral("api.localhost"), binary)), KeychainStatus::Success);
    // The refused second add must also leave the stored data alone, which the find below confirms
    // by still getting the first bytes.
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
    // The update has changed the item in place and not stored a second one beside it.
    EXPECT_EQ(m_keychain->findAll(m_service).size(), 1u);

    EXPECT_EQ(m_keychain->remove(m_service, QStringLiteral("api.localhost")), KeychainStatus::Success);
    EXPECT_FALSE(m_keychain->find(m_service, QStringLiteral("api.localhost"), {}, &status));
    EXPECT_EQ(status, KeychainStatus::ItemNotFound);
    EXPECT_EQ(m_keychain->remove(m_service, QStringLiteral("api.localhost")), KeychainStatus::ItemNotFound);
    // update() never creates: once the item is removed, it reports that there is nothing to
    // change.
    EXPECT_EQ(m_keychain->update(changed), KeychainStatus::ItemNotFound);
}

TEST_P(KeychainBackendTest, SaveAddsOrUpdates)
{
    EXPECT_EQ(m_keychain->save(item(QStringLiteral("DeviceSecret"), "one")), KeychainStatus::Success);
    // Here a plain add would answer DuplicateItem; save() replaces the data instead, and the
    // service still holds one item.
    EXPECT_EQ(m_keychain->save(item(QStringLiteral("DeviceSecret"), "two")), KeychainStatus::Success);
    auto found = m_keychain->find(m_service, QStringLiteral("DeviceSecret"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->data, QByteArray("two"));
    EXPECT_EQ(m_keychain->findAll(m_service).size(), 1u);
}

TEST_P(KeychainBackendTest, AccessGroupsKeepItemsApart)
{
    // The access group is part of an item's identity: "alice" is stored twice under one service,
    // without a group and in the shared one, and neither add counts as a duplicate.
    const QString shared = QStringLiteral("TEAM.com.brindlecove.ferrow.macos.keychain.shared");
    ASSERT_EQ(m_keychain->add(item(QStringLiteral("alice"), "own")), KeychainStatus::Success);
    ASSERT_EQ(m_keychain->add(item(QStringLiteral("alice"), "shared", shared)), KeychainStatus::Success);
    ASSERT_EQ(m_keychain->add(item(QStringLiteral("bob"), "shared too", shared)), KeychainStatus::Success);

    // find() without a group gets the item stored without one, not the shared item of the same
    // account.
    EXPECT_EQ(m_keychain->find(m_service, QStringLiteral("alice"))->data, QByteArray("own"));
    EXPECT_EQ(m_keychain->find(m_service, QStringLiteral("alice"), shared)->data, QByteArray("shared"));
    // For findAll() an empty group means no filter: one item without a group and two shared ones
    // make 3, while naming the group gives 2.
    EXPECT_EQ(m_keychain->findAll(m_service).size(), 3u);
    EXPECT_EQ(m_keychain->findAll(m_service, shared).size(), 2u);

    EXPECT_EQ(m_keychain->removeAll(m_service, shared), KeychainStatus::Success);
    const auto left = m_keychain->findAll(m_service);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].account, QStringLiteral("alice"));
    EXPECT_TRUE(left[0].accessGroup.isEmpty());

    KeychainStatus status;
    // Finding nothing is reported as ItemNotFound and not as a success with an empty list.
    EXPECT_TRUE(m_keychain->findAll(m_service, shared, &status).empty());
    EXPECT_EQ(status, KeychainStatus::ItemNotFound);
}

// Each TEST_P above runs once for each backend, and the last argument turns the case's name into
// the test's suffix.
INSTANTIATE_TEST_SUITE_P(Backends, KeychainBackendTest,
                         ::testing::Values(BackendCase{"Memory", [] { return std::make_shared<test::MemoryKeychainBackend>(); }},
                                           BackendCase{"SecretService", [] { return std::make_shared<SecretServiceKeychainBackend>(); }}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Keychain, SharedBackendCanBeSwappedAndErrorsDescribeTheStatus)
{
    auto memory = std::make_shared<test::MemoryKeychainBackend>();
    // Keychain::shared() is one object for the whole process, so its backend is kept here and put
    // back at the end for the tests that follow.
    auto original = Keychain::shared().backend();
    Keychain::shared().setBackend(memory);
    EXPECT_EQ(Keychain::shared().save({QStringLiteral("Ferrow"), QStringLiteral("alice"), {}, "pw", {}}), KeychainStatus::Success);
    EXPECT_EQ(memory->items().size(), 1u);

    // From here on the memory backend answers with this status, although the item saved above is
    // still in it.
    memory->setFailure(KeychainStatus::InteractionNotAllowed);
    KeychainStatus status;
    EXPECT_FALSE(Keychain::shared().find(QStringLiteral("Ferrow"), QStringLiteral("alice"), {}, &status));
    const ferrow::Error error = Keychain::errorForStatus(status);
    EXPECT_EQ(error.domain(), Keychain::ErrorDomain);
    // The status number itself becomes the error's code, so callers can compare it with the enum.
    EXPECT_EQ(error.code(), -25308);
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("User interaction is not allowed."));
    Keychain::shared().setBackend(original);
}

// A locked keyring at a program's start met one keychain call after another, each asking to
// unlock it: once the user cancelled, the calls stop asking and say why they fail, until the user
// asks (a button) or the keyring is found unlocked.
TEST(Keychain, AnUnlockTheUserCancelledIsNotAskedAgain)
{
    auto memory = std::make_shared<test::MemoryKeychainBackend>();
    auto original = Keychain::shared().backend();
    Keychain::shared().setBackend(memory);
    Keychain &keychain = Keychain::shared();
    const QString service = QStringLiteral("Ferrow");
    ASSERT_EQ(keychain.save({service, QStringLiteral("alice"), {}, "pw", {}}), KeychainStatus::Success);

    memory->setLocked(true);
    KeychainStatus status;
    // The first find prompts and is cancelled. The other six, and the save below, repeat
    // UserCanceled without asking: eight calls, one prompt.
    for (int call = 0; call < 7; ++call) {
        keychain.find(service, QStringLiteral("alice"), {}, &status);
        EXPECT_EQ(status, KeychainStatus::UserCanceled) << call;
    }
    EXPECT_EQ(keychain.save({service, QStringLiteral("bob"), {}, "pw", {}}), KeychainStatus::UserCanceled);
    EXPECT_EQ(memory->prompts(), 1);
    EXPECT_EQ(Keychain::errorForStatus(KeychainStatus::UserCanceled).localizedDescription(),
              QStringLiteral("The keyring is locked: its unlock was cancelled."));
    {
        // Lasts to the end of the block. Within it the answer is InteractionNotAllowed even though
        // a cancelled unlock is remembered, and no prompt is counted.
        Keychain::WithoutPrompt quiet;
        keychain.find(service, QStringLiteral("alice"), {}, &status);
        EXPECT_EQ(status, KeychainStatus::InteractionNotAllowed);
    }
    {
        // Stands for something the user started: it lifts the remembered cancellation, so this
        // call prompts again and is cancelled again, the second prompt.
        Keychain::AskingUser asking;
        keychain.find(service, QStringLiteral("alice"), {}, &status);
        EXPECT_EQ(status, KeychainStatus::UserCanceled);
    }
    EXPECT_EQ(memory->prompts(), 2);

    // Unlocked elsewhere: found so, and a later lock is asked about again, once.
    memory->setLocked(false);
    {
        // A call that succeeds shows that the keyring is open and clears the remembered
        // cancellation, even when made quietly.
        Keychain::WithoutPrompt quiet;
        EXPECT_TRUE(keychain.find(service, QStringLiteral("alice")));
    }
    memory->setLocked(true);
    keychain.find(service, QStringLiteral("alice"), {}, &status);
    // Only the first of these two finds prompts, which takes the count from 2 to 3.
    keychain.find(service, QStringLiteral("alice"), {}, &status);
    EXPECT_EQ(memory->prompts(), 3);
    Keychain::shared().setBackend(original);
}

// The keychain helper program on the test's bus: ask() sends one command and answers the
// status it printed (-1 when it printed none).
class KeychainHelperProcess
{
public:
    // Changes the bus address in the child's environment alone; the test program keeps its own.
    // Errors are forwarded so that they show in the test's output and never mix with the status
    // lines read from standard output.
    explicit KeychainHelperProcess(test::PrivateBus &bus)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        m_program.setProcessEnvironment(environment);
        m_program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    // Closing standard input ends the helper's read loop, so it normally exits by itself; the kill
    // is for one that hangs. After finish() the wait answers false at once and the kill has no
    // process left to act on.
    ~KeychainHelperProcess()
    {
        m_program.closeWriteChannel();
        if (!m_program.waitForFinished(ferrow::test::scaledMs(30000)))
            m_program.kill();
    }

    bool start()
    {
        m_program.start(QStringLiteral(FERROW_KEYCHAIN_HELPER), {});
        return m_program.waitForStarted(ferrow::test::scaledMs(30000));
    }

    // Commands go strictly one at a time: the helper flushes one line for each line it reads, so
    // the next line read is the answer to this command. Words are split at blanks, so no service,
    // account or data may contain one.
    int ask(const QString &command)
    {
        m_program.write((command + QLatin1Char('\n')).toUtf8());
        // Also stops waiting when the helper has ended. Its last line may still be unread then, so
        // reading goes on; with nothing to read the number fails to parse and the answer is -1.
        if (!test::waitUntil([&] { return m_program.canReadLine() || m_program.state() == QProcess::NotRunning; }))
            return -1;
        bool ok = false;
        const int status = m_program.readLine().trimmed().toInt(&ok);
        return ok ? status : -1;
    }

    // Unlike the destructor, this reports whether the helper ended by itself once its input was
    // closed.
    bool finish()
    {
        m_program.closeWriteChannel();
        return m_program.waitForFinished(ferrow::test::scaledMs(30000));
    }

private:
    QProcess m_program;
};

// One program's keychain calls through a secret service that starts after it, ends and starts
// again: each call goes to the service running at the time, with no restart of the program.
TEST(SecretServiceKeychainBackend, FollowsTheServiceThroughItsRestarts)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
        FERROW_SKIP_OR_FAIL_WITHOUT("gnome-keyring-daemon is not installed");
    test::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    test::PrivateKeyring keyring(bus);

    // Declared after the bus and the keyring, hence destroyed before them: the helper can finish
    // while its bus is still there.
    KeychainHelperProcess program(bus);
    ASSERT_TRUE(program.start());
    const auto ask = [&](const QString &command) { return program.ask(command); };
    const int success = int(KeychainStatus::Success);
    const int notAvailable = int(KeychainStatus::NotAvailable);

    // The helper runs before any keyring does. This failed call must not settle the matter for the
    // rest of the process.
    EXPECT_EQ(ask(QStringLiteral("save com.brindlecove.test early first")), notAvailable);

    ASSERT_TRUE(keyring.start());
    EXPECT_EQ(ask(QStringLiteral("save com.brindlecove.test first one")), success);

    ASSERT_TRUE(keyring.stop());
    // The helper spoke to the service a moment ago, so a connection or session it still holds from
    // then must not pass for a running service.
    EXPECT_EQ(ask(QStringLiteral("find com.brindlecove.test first")), notAvailable);
    EXPECT_EQ(ask(QStringLiteral("save com.brindlecove.test second two")), notAvailable);

    ASSERT_TRUE(keyring.start());
    // The item saved before the stop is still there, so the restarted daemon works on the same
    // stored keyring.
    EXPECT_EQ(ask(QStringLiteral("find com.brindlecove.test first")), success);
    // The same save was refused while the service was down; now it goes through without the helper
    // having been restarted.
    EXPECT_EQ(ask(QStringLiteral("save com.brindlecove.test second two")), success);
    EXPECT_EQ(ask(QStringLiteral("find com.brindlecove.test second")), success);

    // A restart between two writes: the write itself finds the new service.
    ASSERT_TRUE(keyring.stop());
    ASSERT_TRUE(keyring.start());
    EXPECT_EQ(ask(QStringLiteral("save com.brindlecove.test third three")), success);
    EXPECT_EQ(ask(QStringLiteral("find com.brindlecove.test third")), success);

    EXPECT_TRUE(program.finish());
}

// What a program does by itself (a retry on a timer, a window coming to the front) must not
// put the keyring's unlock dialog up and wait on it: within Keychain::WithoutPrompt a locked
// keyring answers InteractionNotAllowed at once, while an unlocked one answers as always.
TEST(SecretServiceKeychainBackend, ALockedKeyringIsNotAskedToUnlockWithoutPrompt)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
        FERROW_SKIP_OR_FAIL_WITHOUT("gnome-keyring-daemon is not installed");
    test::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    test::PrivateKeyring keyring(bus);
    ASSERT_TRUE(keyring.start());
    KeychainHelperProcess program(bus);
    ASSERT_TRUE(program.start());
    const int success = int(KeychainStatus::Success);
    const int notAllowed = int(KeychainStatus::InteractionNotAllowed);

    // While the keyring is unlocked the quiet commands work like the plain ones. This also stores
    // the item that is looked up after the lock.
    EXPECT_EQ(program.ask(QStringLiteral("quietsave com.brindlecove.test first one")), success);
    EXPECT_EQ(program.ask(QStringLiteral("quietfind com.brindlecove.test first")), success);

    // Locks the collection under the running helper, which has used it unlocked until now.
    ASSERT_TRUE(keyring.lockDefaultCollection());
    EXPECT_EQ(program.ask(QStringLiteral("quietsave com.brindlecove.test second two")), notAllowed);
    EXPECT_EQ(program.ask(QStringLiteral("quietfind com.brindlecove.test first")), notAllowed);
}

// An unlock that is not granted (no dialog can be shown on the test's bus, as when the user
// cancels it) is reported as a cancelled unlock, for a read and a write alike, not as data that
// cannot be decoded or a keyring that may not prompt.
TEST(SecretServiceKeychainBackend, ACancelledUnlockSaysSo)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
        FERROW_SKIP_OR_FAIL_WITHOUT("gnome-keyring-daemon is not installed");
    test::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    test::PrivateKeyring keyring(bus);
    ASSERT_TRUE(keyring.start());
    KeychainHelperProcess program(bus);
    ASSERT_TRUE(program.start());
    const int cancelled = int(KeychainStatus::UserCanceled);

    ASSERT_EQ(program.ask(QStringLiteral("save com.brindlecove.test first one")), int(KeychainStatus::Success));
    ASSERT_TRUE(keyring.lockDefaultCollection());
    EXPECT_EQ(program.ask(QStringLiteral("find com.brindlecove.test first")), cancelled);
    EXPECT_EQ(program.ask(QStringLiteral("save com.brindlecove.test second two")), cancelled);
    // Even after a cancelled unlock the quiet call gives its own reason, so the two states stay
    // apart for the caller.
    EXPECT_EQ(program.ask(QStringLiteral("quietfind com.brindlecove.test first")), int(KeychainStatus::InteractionNotAllowed));
}

} // namespace
