#include "core/ConfinedDirectory.h"
#include "core/FileMover.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using ferrow::ConfinedDirectory;
using ferrow::FileMover;
using ferrow::test::scratchDir;

TEST(ConfinedDirectoryTest, MakesAndReusesFoldersBelowTheRoot)
{
    const QString base = scratchDir(QStringLiteral("ConfinedDirectoryTest/make"));
    // The root itself is the user's to name, a link included.
    QDir().mkpath(base + QStringLiteral("/real"));
    ASSERT_TRUE(QFile::link(base + QStringLiteral("/real"), base + QStringLiteral("/root")));
    const QString root = base + QStringLiteral("/root");

    const auto made = ConfinedDirectory::open(root, {QStringLiteral("社内資料"), QStringLiteral("規程")}, ConfinedDirectory::Create);
    ASSERT_TRUE(made.isOpen()) << qPrintable(made.error()->debugDescription());
    EXPECT_TRUE(QFileInfo(base + QStringLiteral("/real/社内資料/規程")).isDir());
    const auto again = ConfinedDirectory::open(root, {QStringLiteral("社内資料")});
    EXPECT_TRUE(again.isOpen());
    EXPECT_TRUE(ConfinedDirectory::open(root, {}).isOpen());

    // A file moved into the open folder lands there.
    QFile part(base + QStringLiteral("/part"));
    ASSERT_TRUE(part.open(QIODevice::WriteOnly) && part.write("bytes") == 5);
    part.close();
    EXPECT_FALSE(FileMover::moveWithoutReplacing(base + QStringLiteral("/part"), made.descriptor(), QStringLiteral("a.txt")));
    QFile moved(base + QStringLiteral("/real/社内資料/規程/a.txt"));
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    EXPECT_EQ(moved.readAll(), "bytes");

    const auto missing = ConfinedDirectory::open(root, {QStringLiteral("nowhere")});
    ASSERT_FALSE(missing.isOpen());
    EXPECT_EQ(missing.error()->code(), FileMover::NoSuchFile);
    EXPECT_FALSE(QFile::exists(base + QStringLiteral("/real/nowhere")));
}

TEST(ConfinedDirectoryTest, NeverLeavesTheRoot)
{
    const QString base = scratchDir(QStringLiteral("ConfinedDirectoryTest/confined"));
    const QString root = base + QStringLiteral("/root");
    const QString outside = base + QStringLiteral("/outside");
    QDir().mkpath(root);
    QDir().mkpath(outside);
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/link")));
    ASSERT_TRUE(QFile::link(base + QStringLiteral("/dangling-target"), root + QStringLiteral("/dangling")));
    ASSERT_TRUE(QFile(root + QStringLiteral("/file")).open(QIODevice::WriteOnly));

    struct Case
    {
        const char *what;
        QStringList components;
        int code;
    };
    const Case cases[] = {
        {"a link to a folder", {QStringLiteral("link"), QStringLiteral("inner")}, FileMover::WriteFileExists},
        {"a link as the last name", {QStringLiteral("link")}, FileMover::WriteFileExists},
        {"a dangling link", {QStringLiteral("dangling"), QStringLiteral("inner")}, FileMover::WriteFileExists},
        {"a file", {QStringLiteral("file"), QStringLiteral("inner")}, FileMover::WriteFileExists},
        {"..", {QStringLiteral(".."), QStringLiteral("outside")}, FileMover::WriteInvalidFileName},
        {".", {QStringLiteral(".")}, FileMover::WriteInvalidFileName},
        {"empty", {QString()}, FileMover::WriteInvalidFileName},
        {"a slash", {QStringLiteral("a/b")}, FileMover::WriteInvalidFileName},
        {"NUL", {QStringLiteral("a") + QChar(u'\0')}, FileMover::WriteInvalidFileName},
    };
    for (const Case &c : cases) {
        for (const auto mode : {ConfinedDirectory::OpenExisting, ConfinedDirectory::Create}) {
            const auto opened = ConfinedDirectory::open(root, c.components, mode);
            ASSERT_FALSE(opened.isOpen()) << c.what;
            EXPECT_EQ(opened.error()->code(), c.code) << c.what;
        }
    }
    EXPECT_TRUE(QDir(outside).isEmpty());
    EXPECT_FALSE(QFile::exists(base + QStringLiteral("/dangling-target")));
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size(), 3);
}
