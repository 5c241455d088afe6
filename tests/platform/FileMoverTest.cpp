/*
 * Runs FileMover on real files in scratch folders, both by path and relative to an open folder
 * descriptor. The moving, renaming and removing calls answer an optional error, so EXPECT_FALSE on
 * them means success and EXPECT_TRUE a refusal. The tests look at the disk after each outcome: a
 * refused call must leave the source and whatever holds the target name as they were, and a
 * successful one must leave no source behind.
 */
#include "core/FileMover.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using ferrow::FileMover;
using ferrow::test::scratchDir;

namespace {

// An ASSERT in a helper returns from the helper alone: when the file cannot be opened the failure
// is recorded, but the calling test runs on.
void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened reads as empty, so comparing with non-empty content also proves
// that the file exists.
QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(FileMoverTest, MovesIntoTheFolderWithTheModeOfNewFiles)
{
    const QString root = scratchDir(QStringLiteral("FileMoverTest/move"));
    QDir().mkpath(root + QStringLiteral("/private"));
    QDir().mkpath(root + QStringLiteral("/dest"));
    const QString source = root + QStringLiteral("/private/part");
    write(source, "content");
    ::chmod(source.toLocal8Bit().constData(), 0600);

    EXPECT_FALSE(FileMover::moveWithoutReplacing(source, root + QStringLiteral("/dest"), QStringLiteral("report.pdf")));
    EXPECT_FALSE(QFile::exists(source));
    EXPECT_EQ(read(root + QStringLiteral("/dest/report.pdf")), "content");
    // The process mask can only be read by setting another one, so the second call puts the old
    // mask straight back.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    struct stat info;
    ASSERT_EQ(::stat((root + QStringLiteral("/dest/report.pdf")).toLocal8Bit().constData(), &info), 0);
    // The file was 0600 before the move and must end as if newly created: with a mask of 022 that
    // is 0666 & ~022 = 0644.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST(FileMoverTest, NeverReplacesWhatIsThere)
{
    const QString root = scratchDir(QStringLiteral("FileMoverTest/taken"));
    const QString dest = root + QStringLiteral("/dest");
    QDir().mkpath(dest + QStringLiteral("/folder"));
    write(dest + QStringLiteral("/file"), "old");
    // A link to nowhere still takes its name, though a check that follows links, such as
    // QFile::exists, says nothing is there. The move has to refuse it like a file or a folder.
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/nowhere"), dest + QStringLiteral("/dangling")));
    for (const QString &name : {QStringLiteral("file"), QStringLiteral("folder"), QStringLiteral("dangling")}) {
        const QString source = root + QStringLiteral("/part");
        write(source, "new");
        const auto error = FileMover::moveWithoutReplacing(source, dest, name);
        ASSERT_TRUE(error) << qPrintable(name);
        EXPECT_EQ(error->code(), FileMover::WriteFileExists) << qPrintable(name);
        EXPECT_EQ(read(source), "new") << "the source stays for the caller";
    }
    EXPECT_EQ(read(dest + QStringLiteral("/file")), "old");
    EXPECT_TRUE(QFileInfo(dest + QStringLiteral("/folder")).isDir());
    // Had the move written through the dangling link, the link's target would exist now.
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/nowhere")));
}

TEST(FileMoverTest, RefusesNamesThatAreNoSingleFileName)
{
    const QString root = scratchDir(QStringLiteral("FileMoverTest/names"));
    QDir().mkpath(root + QStringLiteral("/dest"));
    const QString source = root + QStringLiteral("/part");
    write(source, "x");
    // Besides the null name, the dots and the separators, one name holds a NUL character: passed
    // on as a C string it would end there, and the file would quietly be called "a".
    for (const QString &name : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../x"),
                                QStringLiteral("a/b"), QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")}) {
        const auto error = FileMover::moveWithoutReplacing(source, root + QStringLiteral("/dest"), name);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), FileMover::WriteInvalidFileName);
    }
    EXPECT_TRUE(QFile::exists(source));
    // From dest, "../x" would have landed here, one folder up.
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/x")));
    EXPECT_TRUE(QDir(root + QStringLiteral("/dest")).isEmpty());
}

TEST(FileMoverTest, CopiesAcrossFileSystems)
{
    const QString dest = scratchDir(QStringLiteral("FileMoverTest/across"));
    const QString other = QStringLiteral("/dev/shm");
    struct stat a, b;
    // The test needs two different devices, because rename() cannot move a file between file
    // systems and the content has to be copied. The order matters: a and b are compared only once
    // both stat calls have filled them.
    if (::stat(other.toLocal8Bit().constData(), &a) != 0 || ::stat(dest.toLocal8Bit().constData(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system to move from";
    // /dev/shm is shared by the whole machine, so the process id keeps test runs side by side from
    // using the same file.
    const QString source = other + QStringLiteral("/ferrow-filemover-%1").arg(::getpid());
    QByteArray bytes(300000, 'z');
    write(source, bytes);
    write(dest + QStringLiteral("/taken"), "old");
    // The taken name is tried first with the same source, so the successful move below also shows
    // that the refusal kept the source whole.
    const auto refused = FileMover::moveWithoutReplacing(source, dest, QStringLiteral("taken"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), FileMover::WriteFileExists);
    EXPECT_EQ(read(dest + QStringLiteral("/taken")), "old");

    EXPECT_FALSE(FileMover::moveWithoutReplacing(source, dest, QStringLiteral("moved")));
    EXPECT_EQ(read(dest + QStringLiteral("/moved")), bytes);
    EXPECT_FALSE(QFile::exists(source));
    // No hidden copy is left behind.
    EXPECT_EQ(QDir(dest).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST(FileMoverTest, RenamesAndRemovesOnlyInsideTheOpenFolder)
{
    const QString root = scratchDir(QStringLiteral("filemover-inside"));
    const QString folder = root + QStringLiteral("/folder");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/sub")));
    write(root + QStringLiteral("/canary"), "canary");
    write(folder + QStringLiteral("/received"), "received");
    write(folder + QStringLiteral("/taken"), "taken");
    // A relative target is resolved from the folder the link is in, so this link leads to the
    // canary one level up, outside the open folder.
    ASSERT_EQ(::symlink("../canary", QFile::encodeName(folder + QStringLiteral("/link")).constData()), 0);
    // O_DIRECTORY makes the open fail for anything but a folder; the calls below name their files
    // relative to this descriptor.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    // The first two names do exist as seen from the folder, yet exists() must deny them, just as
    // the other two calls must answer an error. The empty name is refused the same way.
    for (const QString &name : {QStringLiteral("../canary"), QStringLiteral(".."), QString()}) {
        EXPECT_TRUE(FileMover::renameWithoutReplacing(fd, QStringLiteral("received"), name)) << name.toStdString();
        EXPECT_TRUE(FileMover::removeFile(fd, name)) << name.toStdString();
        EXPECT_FALSE(FileMover::exists(fd, name)) << name.toStdString();
    }
    const auto taken = FileMover::renameWithoutReplacing(fd, QStringLiteral("received"), QStringLiteral("taken"));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->code(), FileMover::WriteFileExists);
    EXPECT_EQ(read(folder + QStringLiteral("/taken")), QByteArray("taken"));

    EXPECT_FALSE(FileMover::renameWithoutReplacing(fd, QStringLiteral("received"), QStringLiteral("final")));
    EXPECT_EQ(read(folder + QStringLiteral("/final")), QByteArray("received"));
    // The rename must have taken the old name away, not added a second one.
    EXPECT_FALSE(FileMover::exists(fd, QStringLiteral("received")));

    // A link goes, never what it points at; a folder is no file.
    EXPECT_TRUE(FileMover::exists(fd, QStringLiteral("link")));
    EXPECT_FALSE(FileMover::removeFile(fd, QStringLiteral("link")));
    EXPECT_EQ(read(root + QStringLiteral("/canary")), QByteArray("canary"));
    EXPECT_TRUE(FileMover::removeFile(fd, QStringLiteral("sub")));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/sub")).isDir());
    ::close(fd);
}
