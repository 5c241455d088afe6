// A device secret the keychain refuses waits on disk until the keychain takes it: the next start
// finds it, and a crash at any point of its writes leaves it as it was or as it became.

#include "quorvane/DeviceSecretRepogitory.h"

#include "core/Keychain.h"
#include "core/PrivateStateFile.h"
#include "SignInTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <map>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

using namespace ferrow;
using Record = DeviceSecretRepogitory::Record;

namespace {

const QString FileName = QStringLiteral("device-secrets-waiting.json");

Record secret(const QString &digest, const QString &login)
{
    return std::make_shared<const DeviceSecret>(digest, std::nullopt, QStringLiteral("h.example"), login);
}

DeviceSecretKey keyOf(const QString &login)
{
    return {login, std::nullopt, QStringLiteral("h.example")};
}

// One call on the folder's files, as the store made it.
struct Operation
{
    enum class Kind { create, write, sync, syncFolder, rename, remove };
    Kind kind;
    QString name;
    QString to;       // rename
    QByteArray bytes; // write
};

// Passes every call on to the system's own and writes down what it did, by file name.
class RecordingFileOperations : public FileOperations
{
public:
    int create(int folder, const QString &name) override
    {
        const int descriptor = m_system->create(folder, name);
        if (descriptor >= 0) {
            m_names[descriptor] = name;
            m_operations.push_back({Operation::Kind::create, name, {}, {}});
        }
        return descriptor;
    }
    int write(int descriptor, const QByteArray &bytes) override
    {
        const int result = m_system->write(descriptor, bytes);
        if (result == 0)
            m_operations.push_back({Operation::Kind::write, m_names.at(descriptor), {}, bytes});
        return result;
    }
    int sync(int descriptor) override
    {
        const int result = m_system->sync(descriptor);
        const auto file = m_names.find(descriptor);
        if (result == 0)
            m_operations.push_back(file == m_names.end() ? Operation{Operation::Kind::syncFolder, {}, {}, {}}
                                                         : Operation{Operation::Kind::sync, file->second, {}, {}});
        return result;
    }
    int close(int descriptor) override
    {
        m_names.erase(descriptor);
        return m_system->close(descriptor);
    }
    int rename(int folder, const QString &from, const QString &to) override
    {
        const int result = m_system->rename(folder, from, to);
        if (result == 0)
            m_operations.push_back({Operation::Kind::rename, from, to, {}});
        return result;
    }
    int remove(int folder, const QString &name) override
    {
        const int result = m_system->remove(folder, name);
        if (result == 0)
            m_operations.push_back({Operation::Kind::remove, name, {}, {}});
        return result;
    }

    std::vector<Operation> takeOperations() { return std::exchange(m_operations, {}); }

private:
    std::shared_ptr<FileOperations> m_system = FileOperations::system();
    std::map<int, QString> m_names;
    std::vector<Operation> m_operations;
};

// A folder as a crash leaves it: names and data reach the disk only where they were synced.
class CrashingDisk
{
public:
    enum class Model {
        syncedOnly,    // nothing reached the disk that was not synced
        namesReached,  // every change of names did, file data only where it was synced
    };

    explicit CrashingDisk(const std::map<QString, QByteArray> &files)
    {
        for (const auto &[name, bytes] : files) {
            m_names[name] = int(m_files.size());
            m_files.push_back({bytes, bytes});
        }
        m_syncedNames = m_names;
    }

    void apply(const Operation &operation)
    {
        switch (operation.kind) {
        case Operation::Kind::create:
            m_names[operation.name] = int(m_files.size());
            m_files.push_back({});
            break;
        case Operation::Kind::write:
            m_files[m_names.at(operation.name)].data += operation.bytes;
            break;
        case Operation::Kind::sync:
            m_files[m_names.at(operation.name)].synced = m_files[m_names.at(operation.name)].data;
            break;
        case Operation::Kind::syncFolder:
            m_syncedNames = m_names;
            break;
        case Operation::Kind::rename:
            m_names[operation.to] = m_names.at(operation.name);
            m_names.erase(operation.name);
            break;
        case Operation::Kind::remove:
            m_names.erase(operation.name);
            break;
        }
    }

    std::map<QString, QByteArray> afterCrash(Model model) const
    {
        std::map<QString, QByteArray> files;
        for (const auto &[name, file] : model == Model::syncedOnly ? m_syncedNames : m_names)
            files[name] = m_files[file].synced;
        return files;
    }

private:
    struct File
    {
        QByteArray data;
        QByteArray synced;
    };
    std::vector<File> m_files;
    std::map<QString, int> m_names;
    std::map<QString, int> m_syncedNames;
};

std::map<QString, QByteArray> filesIn(const QString &folder)
{
    std::map<QString, QByteArray> files;
    for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly))
            files[info.fileName()] = file.readAll();
    }
    return files;
}

void writeFiles(const QString &folder, const std::map<QString, QByteArray> &files)
{
    QDir().mkpath(folder);
    ::chmod(folder.toLocal8Bit().constData(), 0700);
    for (const auto &[name, bytes] : files) {
        QFile file(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(bytes);
    }
}

std::set<QString> digestsFound(DeviceSecretRepogitory &store, const QStringList &logins)
{
    std::set<QString> digests;
    for (const QString &login : logins) {
        if (const Record found = store.find(keyOf(login)))
            digests.insert(found->digest());
    }
    return digests;
}

class DeviceSecretWaitingTest : public ::testing::Test
{
protected:
    void SetUp() override { m_folder = test::scratchDir(QStringLiteral("waiting")) + QStringLiteral("/ferrow"); }

    std::shared_ptr<PrivateStateFile> waitingFile(std::shared_ptr<FileOperations> operations = FileOperations::system()) const
    {
        return std::make_shared<PrivateStateFile>(m_folder, FileName, std::move(operations));
    }

    QString m_folder;
    test::ScopedMemoryKeychain m_keychain;
};

// The program quits with the secret refused by a locked keyring; the next start finds it and
// stores it once the keyring opens, then the file goes.
TEST_F(DeviceSecretWaitingTest, ASecretRefusedByALockedKeyringIsFoundByTheNextStart)
{
    const Record issued = secret(QStringLiteral("issued"), QStringLiteral("u"));
    {
        DeviceSecretRepogitory firstRun(waitingFile());
        m_keychain.backend->setLocked(true);
        Keychain::WithoutPrompt quiet; // as at the quit
        ASSERT_TRUE(firstRun.update(issued));
        firstRun.saveWaiting();
    }
    const QString path = m_folder + QLatin1Char('/') + FileName;
    ASSERT_TRUE(QFile::exists(path));
    struct stat status = {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_TRUE(test::entriesOpenToOthers(QFileInfo(m_folder).path()).isEmpty());

    DeviceSecretRepogitory nextStart(waitingFile());
    {
        Keychain::WithoutPrompt quiet;
        nextStart.restore(); // still locked
    }
    ASSERT_TRUE(nextStart.find(keyOf(QStringLiteral("u"))));
    EXPECT_EQ(nextStart.find(keyOf(QStringLiteral("u")))->digest(), QStringLiteral("issued"));
    EXPECT_TRUE(nextStart.unstored(keyOf(QStringLiteral("u"))));
    EXPECT_TRUE(nextStart.isWaitingForKeychain());
    EXPECT_TRUE(QFile::exists(path));

    m_keychain.backend->setLocked(false);
    ASSERT_FALSE(nextStart.saveWaiting());
    EXPECT_FALSE(QFile::exists(path));
    DeviceSecretRepogitory third;
    third.restore();
    ASSERT_TRUE(third.find(keyOf(QStringLiteral("u"))));
    EXPECT_EQ(third.find(keyOf(QStringLiteral("u")))->digest(), QStringLiteral("issued"));
}

// Two programs keep theirs in the one file: one storing its own leaves the other's waiting.
TEST_F(DeviceSecretWaitingTest, AProgramRemovesOnlyWhatTheKeychainHolds)
{
    m_keychain.backend->setFailure(KeychainStatus::NotAvailable);
    DeviceSecretRepogitory helper(waitingFile());
    DeviceSecretRepogitory mainProgram(waitingFile());
    ASSERT_TRUE(helper.update(secret(QStringLiteral("from-helper"), QStringLiteral("a"))));
    ASSERT_TRUE(mainProgram.update(secret(QStringLiteral("from-main"), QStringLiteral("b"))));
    const auto both = DeviceSecretRepogitory::unarchive(*waitingFile()->read());
    ASSERT_TRUE(both);
    EXPECT_EQ(both->size(), 2u);

    // The helper's store holds only its own record: writing the item takes the main program's
    // from the keychain as it is (nothing), so that one still waits on disk.
    m_keychain.backend->setFailure(KeychainStatus::Success);
    ASSERT_FALSE(helper.saveWaiting());
    const auto left = DeviceSecretRepogitory::unarchive(*waitingFile()->read());
    ASSERT_TRUE(left && left->size() == 1u);
    EXPECT_EQ(left->front()->digest(), QStringLiteral("from-main"));

    ASSERT_FALSE(mainProgram.saveWaiting());
    EXPECT_FALSE(waitingFile()->read());
}

// A registration stored for a login replaces the secret another program left waiting for it:
// that one does not come back at the next start over the newer one.
TEST_F(DeviceSecretWaitingTest, ASecretStoredForALoginReplacesTheOneWaitingForIt)
{
    m_keychain.backend->setFailure(KeychainStatus::NotAvailable);
    DeviceSecretRepogitory other(waitingFile());
    ASSERT_TRUE(other.update(secret(QStringLiteral("older"), QStringLiteral("u"))));
    m_keychain.backend->setFailure(KeychainStatus::Success);
    DeviceSecretRepogitory store(waitingFile());
    ASSERT_FALSE(store.update(secret(QStringLiteral("newer"), QStringLiteral("u"))));
    EXPECT_FALSE(waitingFile()->read());

    DeviceSecretRepogitory nextStart(waitingFile());
    nextStart.restore();
    ASSERT_TRUE(nextStart.find(keyOf(QStringLiteral("u"))));
    EXPECT_EQ(nextStart.find(keyOf(QStringLiteral("u")))->digest(), QStringLiteral("newer"));
}

// A folder that is a link, or a file that is one, is not used; nothing is written through them.
TEST_F(DeviceSecretWaitingTest, LinksAreNotFollowed)
{
    const QString elsewhere = test::scratchDir(QStringLiteral("elsewhere"));
    QDir().mkpath(QFileInfo(m_folder).path());
    ASSERT_TRUE(QFile::link(elsewhere, m_folder));
    EXPECT_TRUE(waitingFile()->replace("[]"));
    EXPECT_TRUE(QDir(elsewhere).isEmpty());

    QFile::remove(m_folder);
    QDir().mkpath(m_folder);
    const QString target = elsewhere + QStringLiteral("/target");
    ASSERT_TRUE(QFile::link(target, m_folder + QLatin1Char('/') + FileName));
    std::optional<Error> error;
    EXPECT_FALSE(waitingFile()->read(&error));
    EXPECT_TRUE(error);
    // A replacement takes the link's name, never its target.
    EXPECT_FALSE(waitingFile()->replace("[]"));
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_FALSE(QFileInfo(m_folder + QLatin1Char('/') + FileName).isSymLink());
}

// Cuts the recorded writes of each change at every point, as a crash or a power loss would,
// under both ways a disk may have kept what was not synced, and starts again from what is left:
// every secret is found as it was before the change or as it became, and a completed change is
// there whole.
TEST_F(DeviceSecretWaitingTest, ACrashAtAnyPointOfAWriteLeavesTheOldStateOrTheNew)
{
    const QStringList logins{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    struct Case
    {
        const char *name;
        // Brings the folder and the keychain to the state before the change, then makes it.
        std::function<void(DeviceSecretRepogitory &)> before;
        std::function<void(DeviceSecretRepogitory &)> change;
        std::set<QString> old;
        std::set<QString> changed;
    };
    const Case cases[] = {
        {"the first secret waits",
         [&](DeviceSecretRepogitory &) { m_keychain.backend->setLocked(true); },
         [](DeviceSecretRepogitory &store) { store.update(secret(QStringLiteral("A"), QStringLiteral("a"))); },
         {},
         {QStringLiteral("A")}},
        {"a second secret joins one waiting",
         [&](DeviceSecretRepogitory &store) {
             m_keychain.backend->setLocked(true);
             store.update(secret(QStringLiteral("A"), QStringLiteral("a")));
         },
         [](DeviceSecretRepogitory &store) { store.update(secret(QStringLiteral("B"), QStringLiteral("b"))); },
         {QStringLiteral("A")},
         {QStringLiteral("A"), QStringLiteral("B")}},
        {"a registration again replaces the secret waiting",
         [&](DeviceSecretRepogitory &store) {
             m_keychain.backend->setLocked(true);
             store.update(secret(QStringLiteral("A"), QStringLiteral("a")));
         },
         [](DeviceSecretRepogitory &store) { store.update(secret(QStringLiteral("A2"), QStringLiteral("a"))); },
         {QStringLiteral("A")},
         {QStringLiteral("A2")}},
        {"the keychain takes what waits",
         [&](DeviceSecretRepogitory &store) {
             m_keychain.backend->setLocked(true);
             store.update(secret(QStringLiteral("A"), QStringLiteral("a")));
             store.update(secret(QStringLiteral("B"), QStringLiteral("b")));
             m_keychain.backend->setLocked(false);
         },
         [](DeviceSecretRepogitory &store) { store.saveWaiting(); },
         {QStringLiteral("A"), QStringLiteral("B")},
         {QStringLiteral("A"), QStringLiteral("B")}},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_keychain.backend->removeAll(DeviceSecretRepogitory::serviceName, std::nullopt);
        m_keychain.backend->setLocked(false);
        QDir(m_folder).removeRecursively();

        auto recorder = std::make_shared<RecordingFileOperations>();
        DeviceSecretRepogitory store(waitingFile(recorder));
        c.before(store);
        const auto filesBefore = filesIn(m_folder);
        recorder->takeOperations();
        c.change(store);
        const std::vector<Operation> operations = recorder->takeOperations();
        ASSERT_FALSE(operations.empty());
        const auto keychainAfter = m_keychain.backend->items();

        for (size_t done = 0; done <= operations.size(); ++done) {
            for (const auto model : {CrashingDisk::Model::syncedOnly, CrashingDisk::Model::namesReached}) {
                SCOPED_TRACE(::testing::Message() << done << " of " << operations.size() << " calls, model " << int(model));
                CrashingDisk disk(filesBefore);
                for (size_t i = 0; i < done; ++i)
                    disk.apply(operations[i]);
                QDir(m_folder).removeRecursively();
                writeFiles(m_folder, disk.afterCrash(model));

                // The next start, with the keychain as the change left it.
                test::ScopedMemoryKeychain keychain;
                for (const KeychainItem &item : keychainAfter)
                    keychain.backend->add(item);
                keychain.backend->setLocked(keychainAfter.empty());
                DeviceSecretRepogitory nextStart(waitingFile());
                {
                    Keychain::WithoutPrompt quiet;
                    nextStart.restore();
                }
                const std::set<QString> found = digestsFound(nextStart, logins);
                if (done == operations.size())
                    EXPECT_EQ(found, c.changed);
                else
                    EXPECT_TRUE(found == c.old || found == c.changed) << found.size();

                // What a crash left does not stop the next secret from waiting.
                keychain.backend->setLocked(true);
                Keychain::WithoutPrompt quiet;
                ASSERT_TRUE(nextStart.update(secret(QStringLiteral("C"), QStringLiteral("c"))));
                DeviceSecretRepogitory after(waitingFile());
                after.restore();
                EXPECT_TRUE(after.find(keyOf(QStringLiteral("c"))));
            }
        }
    }
}

} // namespace
