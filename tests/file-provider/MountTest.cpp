// The domain's items as a read-only FUSE file system: listings, attributes and the errno of each
// failure. The mount cases run under the test's scratch folder where /dev/fuse and fusermount3
// are there, and are skipped otherwise; teardown unmounts whatever happened.

#include "ProviderFixture.h"

#include "mount/AuthenticationPrompt.h"
#include "mount/FuseMount.h"
#include "mount/MountErrors.h"

#include "common/CommonError.h"

#include "fileprovider/FileProviderError.h"

#include "core/ProcessLauncher.h"
#include "testing/ManualClock.h"
#include "testing/RecordingProcessLauncher.h"

#include <QCoreApplication>
#include <QDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/xattr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

using namespace ferrow;
using fileprovider::FileProviderError;
using provider::FuseMount;

namespace {

Error unreachableFor(const Error &cause)
{
    return FileProviderError::error(FileProviderError::ServerUnreachable).withUserInfo(Error::UnderlyingErrorKey, QVariant::fromValue(cause));
}

} // namespace

TEST(MountErrorsTest, ProviderErrorsAnswerTheirErrno)
{
    const Error underlying(QStringLiteral("ferrow.Network"), 1);
    const struct
    {
        const char *name;
        Error error;
        int expected;
        bool signIn = false;
    } cases[] = {
        {"not authenticated", FileProviderError::error(FileProviderError::NotAuthenticated), EACCES, true},
        {"server unreachable", FileProviderError::error(FileProviderError::ServerUnreachable), EIO},
        {"no such item", FileProviderError::nonExistentItem(fileprovider::ItemIdentifier(QStringLiteral("1"))), ENOENT},
        {"rejected deletion", FileProviderError::rejectedDeletion(fileprovider::ItemIdentifier(QStringLiteral("1"))), EPERM},
        {"no read permission", FileProviderError::cocoa(FileProviderError::FileReadNoPermission), EACCES},
        {"no write permission", FileProviderError::cocoa(FileProviderError::FileWriteNoPermission), EACCES},
        {"unsupported", FileProviderError::cocoa(FileProviderError::FeatureUnsupported), ENOTSUP},
        {"cancelled", FileProviderError::cocoa(FileProviderError::UserCancelled), EINTR},
        {"name clash", FileProviderError::error(FileProviderError::FilenameCollision), EEXIST},
        {"service 401", common::RailsError::make(401, std::nullopt, underlying), EACCES, true},
        {"service 404", common::RailsError::make(404, std::nullopt, underlying), ENOENT},
        {"service 500", common::RailsError::make(500, std::nullopt, underlying), EIO},
        // "Try again later" to the system, carrying the service's own answer.
        {"refused name", unreachableFor(common::RailsError::make(400, std::nullopt, underlying)), EINVAL},
        {"refused upload", unreachableFor(common::RailsError::make(403, std::nullopt, underlying)), EACCES},
        {"service failed", unreachableFor(common::RailsError::make(503, std::nullopt, underlying)), EIO},
        {"lost answer", unreachableFor(underlying), EIO},
        {"anything else", underlying, EIO},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(provider::errnoForError(c.error), c.expected) << c.name;
        EXPECT_EQ(provider::needsAuthentication(c.error), c.signIn) << c.name;
    }
}

class MountTest : public test::ProviderFixture
{
protected:
    void SetUp() override
    {
        QString reason;
        if (!FuseMount::isAvailable(&reason))
            GTEST_SKIP() << reason.toStdString();
        ProviderFixture::SetUp();
        m_host = startHost();
        ASSERT_TRUE(m_host);
        m_folder = test::scratchDir(QStringLiteral("mount"));
        // The screen stays open until the test ends it.
        m_launcher = std::make_shared<test::RecordingProcessLauncher>();
        m_launcher->setResponder([](const ProcessRequest &) { return std::nullopt; });
        ProcessLauncher::setShared(m_launcher);
        m_prompt = std::make_shared<provider::AuthenticationPrompt>(QStringLiteral("/opt/ferrow/FerrowFileProviderAction"));
        m_mount = std::make_unique<FuseMount>(m_host, m_prompt);
        m_mount->setPollInterval(std::chrono::seconds(30), m_clock);
        QString why;
        if (!m_mount->mount(m_folder, &why))
            GTEST_SKIP() << "cannot mount here: " << why.toStdString();
    }
    void TearDown() override
    {
        if (m_mount)
            m_mount->unmount();
        m_mount.reset();
        if (m_host)
            m_host->invalidate();
        ProcessLauncher::setShared(nullptr);
        if (m_host)
            ProviderFixture::TearDown();
    }

    // A file-system call made on a thread of its own while this (the main) thread carries the
    // provider's network.
    template <class Fn>
    auto onThread(Fn fn)
    {
        auto future = std::async(std::launch::async, fn);
        EXPECT_TRUE(test::waitUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return future.get();
    }

    QStringList entries(const QString &relative)
    {
        return onThread([this, relative] {
            QStringList names = QDir(m_folder + relative).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
            names.sort();
            return names;
        });
    }

    // 0 or the errno of stat().
    int statError(const QString &relative, struct stat *st = nullptr)
    {
        return onThread([this, relative, st] {
            struct stat buffer;
            const int result = ::stat(QFile::encodeName(m_folder + relative).constData(), st ? st : &buffer);
            return result == 0 ? 0 : errno;
        });
    }

    std::shared_ptr<fileprovider::DomainHost> m_host;
    std::shared_ptr<test::RecordingProcessLauncher> m_launcher;
    std::shared_ptr<provider::AuthenticationPrompt> m_prompt;
    std::shared_ptr<test::ManualClock> m_clock = std::make_shared<test::ManualClock>();
    std::unique_ptr<FuseMount> m_mount;
    QString m_folder;
};

TEST_F(MountTest, FoldersListAsTheProviderEnumeratesThem)
{
    QStringList root = test::namesOf(listAll(*m_host, fileprovider::ItemIdentifier::rootContainer()));
    root.sort();
    EXPECT_EQ(entries(QString()), root);
    EXPECT_EQ(entries(QStringLiteral("/Design Review/Meetings")), QStringList{"notes-week14.md"});

    struct stat st;
    ASSERT_EQ(statError(QStringLiteral("/Design Review/Meetings/notes-week14.md"), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    const auto meetings = listAll(*m_host, fileprovider::ItemIdentifier(QStringLiteral("201")));
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(qint64(st.st_size), meetings[0]->documentSize().value_or(-1));
    ASSERT_EQ(statError(QStringLiteral("/Design Review"), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(MountTest, FailuresAnswerTheirErrno)
{
    EXPECT_EQ(statError(QStringLiteral("/Design Review/none")), ENOENT);
    EXPECT_EQ(onThread([this] { return ::mkdir(QFile::encodeName(m_folder + QStringLiteral("/New Project")).constData(), 0700) == 0 ? 0 : errno; }),
              EACCES);

    EXPECT_TRUE(m_launcher->requests().empty());
}

TEST_F(MountTest, ASignedOutServiceAnswersEaccesAndOpensTheScreenOnce)
{
    m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/folders/.*")).respondWith(401));
    for (const QString &name : {QStringLiteral("/Design Review/a"), QStringLiteral("/Design Review/b")})
        EXPECT_EQ(statError(name), EACCES) << name.toStdString();
    ASSERT_TRUE(test::waitUntil([this] { return !m_launcher->requests().empty(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(m_launcher->requests().size(), 1u);
    EXPECT_EQ(m_launcher->requests()[0].program, "/opt/ferrow/FerrowFileProviderAction");
    EXPECT_EQ(m_launcher->requests()[0].arguments, QStringList{m_service.host()});

    // Once the screen closed, the next refusal opens it again.
    m_launcher->finish(m_launcher->runningPids().at(0), ProcessResult{.exitCode = 1});
    ASSERT_TRUE(test::waitUntil([this] { return !m_prompt->isOpen(m_service.host()); }));
    EXPECT_EQ(statError(QStringLiteral("/Design Review/c")), EACCES);
    ASSERT_TRUE(test::waitUntil([this] { return m_launcher->requests().size() == 2; }));
}

TEST_F(MountTest, ItemsCarryTheirIdentifierAndDecorationsAsReadOnlyAttributes)
{
    const QString project = m_folder + QStringLiteral("/Design Review");
    const auto get = [](const QString &path, const char *name) {
        char buffer[512];
        const ssize_t length = ::getxattr(QFile::encodeName(path).constData(), name, buffer, sizeof buffer);
        return length < 0 ? QByteArray("errno ") + QByteArray::number(errno) : QByteArray(buffer, int(length));
    };
    EXPECT_EQ(onThread([&] { return get(project, "user.ferrow.id"); }), "200");
    EXPECT_EQ(onThread([&] { return get(project, "user.ferrow.decorations"); }),
              QStringLiteral("%1.projectFolder,%1.projectWithOwner").arg(common::Bundle::identifier()).toUtf8());
    EXPECT_EQ(onThread([&] { return get(project, "user.other"); }), "errno " + QByteArray::number(ENODATA));
    EXPECT_EQ(onThread([&] {
                  return ::setxattr(QFile::encodeName(project).constData(), "user.ferrow.id", "1", 1, 0) == 0 ? 0 : errno;
              }),
              EPERM);
}

TEST_F(MountTest, ARenameMadeElsewhereShowsAfterTheNextPoll)
{
    const QString before = QStringLiteral("/Design Review/Meetings/notes-week14.md");
    ASSERT_EQ(statError(before), 0);
    ASSERT_TRUE(test::waitUntil([this] { return m_mount->anchor().has_value(); }));

    httplib::Client client(m_service.ipv4BaseUrl().toStdString());
    const auto renamed = client.Patch("/files/202", {{"Authorization", m_service.bearerHeader().toStdString()}},
                                      R"({"name":"renamed-on-the-web.md"})", "application/json");
    ASSERT_TRUE(renamed && renamed->status == 200);
    EXPECT_EQ(statError(before), 0); // the kernel keeps the name until the poll

    m_clock->advance(std::chrono::seconds(30));
    ASSERT_TRUE(test::waitUntil([&] { return statError(before) == ENOENT; }));
    EXPECT_EQ(statError(QStringLiteral("/Design Review/Meetings/renamed-on-the-web.md")), 0);
}
