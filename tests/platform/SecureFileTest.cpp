#include "core/SecureFile.h"

#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace ferrow;

namespace {
mode_t modeOf(const QString &path)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_mode & 07777;
}
} // namespace

TEST(SecureFile, WritesOwnerOnlyAndReplacesAWiderFile)
{
    const QString dir = test::scratchDir(QStringLiteral("SecureFileTest"));
    const QString path = dir + QStringLiteral("/new/sub/maigration.bin");
    ASSERT_FALSE(SecureFile::write(path, QByteArray("first\0secret", 12)));
    EXPECT_EQ(modeOf(path), mode_t(0600));
    EXPECT_EQ(modeOf(dir + QStringLiteral("/new/sub")), mode_t(0700));
    EXPECT_EQ(SecureFile::read(path), QByteArray("first\0secret", 12));

    // An existing file readable by others does not lend its mode to the new content.
    ::chmod(QFile::encodeName(path).constData(), 0644);
    ASSERT_FALSE(SecureFile::write(path, "second"));
    EXPECT_EQ(modeOf(path), mode_t(0600));
    EXPECT_EQ(SecureFile::read(path), QByteArray("second"));
}

TEST(SecureFile, FailuresAreReportedNotHidden)
{
    const QString dir = test::scratchDir(QStringLiteral("SecureFileFail"));
    QFile blocker(dir + QStringLiteral("/file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A path below a plain file can never be written.
    const auto error = SecureFile::write(dir + QStringLiteral("/file/below"), "x");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), SecureFile::ErrorDomain);

    ferrow::Error readError;
    EXPECT_FALSE(SecureFile::read(dir + QStringLiteral("/missing"), &readError));
    EXPECT_EQ(readError.domain(), SecureFile::ErrorDomain);
}

// Files written in place (logs, partial downloads) are the user's only from the first byte,
// and an existing one that others could read is narrowed before anything more is written.
TEST(SecureFile, OpensFilesForWritingOwnerOnly)
{
    const QString dir = test::scratchDir(QStringLiteral("SecureFileOpenTest"));
    const QString path = dir + QStringLiteral("/Logs/VORTA/transport.jsonl");
    {
        QFile file(path);
        ASSERT_TRUE(SecureFile::open(file, QIODevice::WriteOnly | QIODevice::Append));
        EXPECT_EQ(modeOf(path), mode_t(0600));
        file.write("one\n");
    }
    EXPECT_EQ(modeOf(dir + QStringLiteral("/Logs")), mode_t(0700));
    EXPECT_EQ(modeOf(dir + QStringLiteral("/Logs/VORTA")), mode_t(0700));

    ::chmod(QFile::encodeName(path).constData(), 0644);
    {
        QFile file(path);
        ASSERT_TRUE(SecureFile::open(file, QIODevice::WriteOnly | QIODevice::Append));
        EXPECT_EQ(modeOf(path), mode_t(0600));
        file.write("two\n");
    }
    EXPECT_EQ(SecureFile::read(path), QByteArray("one\ntwo\n"));

    // A folder that cannot be made fails the open.
    QFile blocker(dir + QStringLiteral("/file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QFile below(dir + QStringLiteral("/file/below"));
    EXPECT_FALSE(SecureFile::open(below, QIODevice::WriteOnly));
    EXPECT_FALSE(below.isOpen());
}
