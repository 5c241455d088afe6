/*
 * Checks the functions that read file attributes through a QUrl, using real paths on disk. The
 * first test writes a file and a link to it in a scratch directory and asks for size, dates,
 * parent and kind; the second asks about a path that does not exist and about a web address.
 */
#include "model/URLResourceAddition.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>


TEST(URLResourceAddition, ExistingFileAndFolder)
{
    const QString dir = ferrow::test::scratchDir(QStringLiteral("url-resources"));
    const QString filePath = dir + QStringLiteral("/report.txt");
    QFile file(filePath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("12345");
    // Closing writes out what QFile still buffers, so that the size read through the URL is the
    // full 5 bytes.
    file.close();
    const QUrl fileUrl = QUrl::fromLocalFile(filePath);
    const QUrl dirUrl = QUrl::fromLocalFile(dir);

    EXPECT_EQ(resourceName(fileUrl), QStringLiteral("report.txt"));
    EXPECT_EQ(resourcePath(fileUrl), QFileInfo(filePath).absoluteFilePath());
    EXPECT_EQ(resourceFileSize(fileUrl), 5);
    EXPECT_TRUE(resourceContentModificationDate(fileUrl).has_value());
    EXPECT_TRUE(resourceAttributeModificationDate(fileUrl).has_value());
    EXPECT_EQ(resourceParentDirectoryURL(fileUrl), QUrl::fromLocalFile(QFileInfo(dir).absoluteFilePath()));
    EXPECT_TRUE(resourceIsRegularFile(fileUrl));
    EXPECT_FALSE(resourceIsDirectory(fileUrl));
    EXPECT_FALSE(isFolder(fileUrl));
    EXPECT_TRUE(resourceIsDirectory(dirUrl));
    EXPECT_TRUE(isFolder(dirUrl));
    // A folder has no size at all, which differs from a size of 0.
    EXPECT_FALSE(resourceFileSize(dirUrl).has_value());

    const QString linkPath = dir + QStringLiteral("/link");
    // QFile::link does not replace an existing file, so this needs a scratch directory with no
    // link left from an earlier run.
    ASSERT_TRUE(QFile::link(filePath, linkPath));
    EXPECT_TRUE(resourceIsAliasFileKey(QUrl::fromLocalFile(linkPath)));
    EXPECT_FALSE(resourceIsAliasFileKey(fileUrl));
}

TEST(URLResourceAddition, MissingFileGivesNone)
{
    const QUrl url = QUrl::fromLocalFile(ferrow::test::scratchDir(QStringLiteral("url-missing")) + QStringLiteral("/nothing"));
    EXPECT_FALSE(resourceContentModificationDate(url));
    EXPECT_FALSE(resourceCreationDate(url));
    EXPECT_FALSE(resourceAttributeModificationDate(url));
    EXPECT_FALSE(resourceParentDirectoryURL(url));
    EXPECT_FALSE(resourceName(url));
    EXPECT_FALSE(resourcePath(url));
    EXPECT_FALSE(resourceFileSize(url));
    EXPECT_FALSE(resourceDisplayableFileSize(url));
    EXPECT_FALSE(resourceTagNames(url));
    EXPECT_FALSE(resourceIsDirectory(url));
    EXPECT_FALSE(resourceIsPackage(url));
    EXPECT_FALSE(resourceIsRegularFile(url));
    EXPECT_FALSE(resourceIsAliasFileKey(url));
    EXPECT_FALSE(resourceVolumeURLForRemounting(url));
    EXPECT_FALSE(isFolder(url));
    // A URL that is not a local file gives no name, even though its path ends in one.
    EXPECT_FALSE(resourceName(QUrl(QStringLiteral("https://example.com/file"))));
}
