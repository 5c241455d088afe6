// The domain's items as a read-only FUSE file system: listings, attributes and the errno of each
// failure. The mount cases run under the test's scratch folder where /dev/fuse and fusermount3
// are there, and are skipped otherwise; teardown unmounts whatever happened.

#include "ProviderFixture.h"

#include "mount/FuseMount.h"
#include "mount/MountErrors.h"

#include "common/CommonError.h"

#include "fileprovider/FileProviderError.h"

#include <QDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

using namespace ferrow;
using fileprovider::FileProviderError;
using provider::FuseMount;

TEST(MountErrorsTest, ProviderErrorsAnswerTheirErrno)
{
    const Error underlying(QStringLiteral("ferrow.Network"), 1);
    const struct
    {
        const char *name;
        Error error;
        int expected;
    } cases[] = {
        {"not authenticated", FileProviderError::error(FileProviderError::NotAuthenticated), EACCES},
        {"server unreachable", FileProviderError::error(FileProviderError::ServerUnreachable), EIO},
        {"no such item", FileProviderError::nonExistentItem(fileprovider::ItemIdentifier(QStringLiteral("1"))), ENOENT},
        {"rejected deletion", FileProviderError::rejectedDeletion(fileprovider::ItemIdentifier(QStringLiteral("1"))), EPERM},
        {"no read permission", FileProviderError::cocoa(FileProviderError::FileReadNoPermission), EACCES},
        {"unsupported", FileProviderError::cocoa(FileProviderError::FeatureUnsupported), ENOTSUP},
        {"cancelled", FileProviderError::cocoa(FileProviderError::UserCancelled), EINTR},
        {"name clash", FileProviderError::error(FileProviderError::FilenameCollision), EEXIST},
        {"service 401", common::RailsError::make(401, std::nullopt, underlying), EACCES},
        {"service 404", common::RailsError::make(404, std::nullopt, underlying), ENOENT},
        {"service 500", common::RailsError::make(500, std::nullopt, underlying), EIO},
        {"anything else", underlying, EIO},
    };
    for (const auto &c : cases)
        EXPECT_EQ(provider::errnoForError(c.error), c.expected) << c.name;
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
        m_mount = std::make_unique<FuseMount>(m_host);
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
    EXPECT_EQ(onThread([this] { return ::mkdir(QFile::encodeName(m_folder + QStringLiteral("/Design Review/new")).constData(), 0700) == 0 ? 0 : errno; }),
              EROFS);
    EXPECT_EQ(onThread([this] {
                  const int fd = ::open(QFile::encodeName(m_folder + QStringLiteral("/Design Review/Meetings/notes-week14.md")).constData(), O_RDONLY);
                  if (fd >= 0)
                      ::close(fd);
                  return fd >= 0 ? 0 : errno;
              }),
              ENOTSUP);

    m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/folders/.*")).respondWith(401));
    EXPECT_EQ(onThread([this] {
                  struct stat st;
                  return ::stat(QFile::encodeName(m_folder + QStringLiteral("/Design Review/Other")).constData(), &st) == 0 ? 0 : errno;
              }),
              EACCES);
}
