/*
 * Checks small support helpers one by one: size texts, file copying, date parsing, remote paths,
 * SHA-1 digests, two widgets and notification names. The tests are independent of each other, and
 * those that touch the disk work in a scratch directory of their own, mostly filled through
 * writeFile(). Expected values are literals where possible; the large digest is compared with the
 * output of the sha1sum program, and the widgets are rendered to images whose pixels are examined.
 */
#include "support/AppNotification.h"
#include "support/utility/Date.h"
#include "support/ui/FerrowTableRowView.h"
#include "support/utility/FileDigest.h"
#include "support/ui/FileExtensionLabel.h"
#include "support/utility/FileManager.h"
#include "support/utility/PathUtility.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace ferrow;

namespace {

// A failed ASSERT leaves only this helper: the calling test is marked as failed but runs on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A file that cannot be opened reads as empty, so comparing with non-empty bytes also fails when
// the file is missing.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(FileManager, SizeBuckets)
{
    // Sizes go to the nearest step of 104857600 bytes, with halves rounded up: 157286399 is just
    // under 1.5 steps and gives 100 MB, while 157286400 is exactly 1.5 and gives 200 MB. Anything
    // below half a step, negative sizes included, gives "< 100 MB". The largest qint64 shows that
    // the rounding does not overflow.
    const struct
    {
        qint64 bytes;
        const char *text;
    } cases[] = {
        {0, "< 100 MB"},
        {-5, "< 100 MB"},
        {52428799, "< 100 MB"},
        {52428800, "100 MB"},
        {104857600, "100 MB"},
        {157286399, "100 MB"},
        {157286400, "200 MB"},
        {1073741824, "1000 MB"}, // 10.24 steps
        {std::numeric_limits<qint64>::max(), "8796093022200 MB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FileManager::sizeOf(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
}

TEST(FileManager, SizeOfFile)
{
    const QString dir = test::scratchDir(QStringLiteral("size-of-file"));
    writeFile(dir + QStringLiteral("/a"), QByteArray(10, 'x'));
    EXPECT_EQ(FileManager::sizeOfFile(dir + QStringLiteral("/a")), QStringLiteral("< 100 MB"));
    // A missing file has no size text at all, which keeps it apart from a small one.
    EXPECT_FALSE(FileManager::sizeOfFile(dir + QStringLiteral("/missing")).has_value());
}

TEST(FileManager, CopyItemReplacing)
{
    const QString dir = test::scratchDir(QStringLiteral("copy-replacing"));
    const auto url = [&](const QString &name) { return QUrl::fromLocalFile(dir + QLatin1Char('/') + name); };
    writeFile(dir + QStringLiteral("/src"), "new");
    // Longer than the new contents, so a copy that wrote over the file without shortening it would
    // leave a tail and fail the comparison.
    writeFile(dir + QStringLiteral("/dst"), "old contents");

    // The result is an optional error, so no value means success.
    EXPECT_FALSE(FileManager::copyItemReplacing(url(QStringLiteral("src")), url(QStringLiteral("dst"))).has_value());
    EXPECT_EQ(readFile(dir + QStringLiteral("/dst")), QByteArray("new"));

    // Folders copy with their contents and replace a folder in the way.
    QDir(dir).mkpath(QStringLiteral("tree/sub"));
    writeFile(dir + QStringLiteral("/tree/sub/f"), "f");
    // This folder exists only in the destination: if it is gone afterwards, the old folder was
    // replaced and not merged with the new one.
    QDir(dir).mkpath(QStringLiteral("copy/stale"));
    EXPECT_FALSE(FileManager::copyItemReplacing(url(QStringLiteral("tree")), url(QStringLiteral("copy"))).has_value());
    EXPECT_EQ(readFile(dir + QStringLiteral("/copy/sub/f")), QByteArray("f"));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/copy/stale")));

    // Missing parent folders are not created for the destination; the caller gets an error in the
    // helper's own domain.
    const auto missingParent = FileManager::copyItemReplacing(url(QStringLiteral("src")), url(QStringLiteral("no/such/dst")));
    ASSERT_TRUE(missingParent.has_value());
    EXPECT_EQ(missingParent->domain(), FileManager::ErrorDomain);
    EXPECT_TRUE(FileManager::copyItemReplacing(url(QStringLiteral("absent")), url(QStringLiteral("x"))).has_value());

    // An item never replaces itself or lands inside itself: the source stays as it was.
    for (const auto &[source, destination] : {std::pair{"src", "src"}, std::pair{"tree", "tree"},
                                              std::pair{"tree", "tree/sub/inner"}, std::pair{"tree", "tree/inner"}}) {
        // Replacing takes away what is at the destination, which for "src" onto "src" is the only
        // copy. Each pair therefore has to be refused with an error, and the checks after the loop
        // confirm that nothing was changed or created.
        EXPECT_TRUE(FileManager::copyItemReplacing(url(QString::fromLatin1(source)), url(QString::fromLatin1(destination)))
                        .has_value())
            << destination;
    }
    EXPECT_EQ(readFile(dir + QStringLiteral("/src")), QByteArray("new"));
    EXPECT_EQ(readFile(dir + QStringLiteral("/tree/sub/f")), QByteArray("f"));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/tree/sub/inner")));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/tree/inner")));
}

TEST(Date, FromISO8601IsStrict)
{
    const auto parsed = Date::fromISO8601(QStringLiteral("2021-04-01T12:34:56.789+0900"));
    ASSERT_TRUE(parsed.has_value());
    // The offset is taken off to reach UTC: 12:34 at +09:00 is 03:34. The negative offset below is
    // added instead, 12:34 plus 5:30 giving 18:04, and its colon is accepted too.
    EXPECT_EQ(*parsed, QDateTime(QDate(2021, 4, 1), QTime(3, 34, 56, 789), Qt::UTC));
    EXPECT_EQ(Date::fromISO8601(QStringLiteral("2021-04-01T12:34:56.789-05:30")),
              QDateTime(QDate(2021, 4, 1), QTime(18, 4, 56, 789), Qt::UTC));

    // Milliseconds are required, and two digits are not enough. The offset has to be numeric, so
    // "Z" fails although it means UTC. Impossible dates such as 30 February are refused and do not
    // roll over into March.
    for (const char *bad : {"2021-04-01T12:34:56+0900", "2021-04-01T12:34:56.789", "2021-04-01T12:34:56.789Z",
                            "2021-02-30T12:34:56.789+0900", "2021-04-01 12:34:56.789+0900", "2021-04-01T25:00:00.000+0000",
                            " 2021-04-01T12:34:56.789+0900", "2021-04-01T12:34:56.78+0900", ""})
        EXPECT_FALSE(Date::fromISO8601(QString::fromLatin1(bad)).has_value()) << bad;
}

TEST(PathUtility, RemotePaths)
{
    // Both strings look alike on screen but differ in code points. Whichever form comes in, the
    // composed one is expected in the remote path.
    const QString decomposed = QStringLiteral("Cafe\u0301/\u304B\u3099");  // e + combining acute, ka + dakuten
    const QString composed = QStringLiteral("Caf\u00E9/\u304C");
    const struct
    {
        // The first component of the input is dropped, whatever it is called. own is the volume
        // path expected with the flag true and other the one with false; they differ only in the
        // dot before the volume name. For "home" alone nothing is left but "/", and the separators
        // around it are kept, which gives "/V//".
        QString input, home, own, other;
    } cases[] = {
        {QStringLiteral("home/a/b"), QStringLiteral("/a/b"), QStringLiteral("/V/a/b/"), QStringLiteral("/.V/a/b/")},
        {QStringLiteral("home"), QStringLiteral("/"), QStringLiteral("/V//"), QStringLiteral("/.V//")},
        {QStringLiteral("Design/x"), QStringLiteral("/x"), QStringLiteral("/V/x/"), QStringLiteral("/.V/x/")},
        {QStringLiteral("home//a/"), QStringLiteral("/a"), QStringLiteral("/V/a/"), QStringLiteral("/.V/a/")},
        {QStringLiteral("home/") + decomposed, QStringLiteral("/") + composed, QStringLiteral("/V/") + composed + QStringLiteral("/"),
         QStringLiteral("/.V/") + composed + QStringLiteral("/")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PathUtility::homeRemotePath(c.input), c.home) << qPrintable(c.input);
        EXPECT_EQ(PathUtility::volumeRemotePath(QStringLiteral("V"), true, c.input), c.own) << qPrintable(c.input);
        EXPECT_EQ(PathUtility::volumeRemotePath(QStringLiteral("V"), false, c.input), c.other) << qPrintable(c.input);
    }
    // The leading "Design" is dropped and put back as the volume name, so it appears once in the
    // result and not twice.
    EXPECT_EQ(PathUtility::volumeRemotePath(QStringLiteral("Design"), true, QStringLiteral("Design/x")), QStringLiteral("/Design/x/"));
    EXPECT_EQ(PathUtility::volumeRemotePath(QStringLiteral("Design"), false, QStringLiteral("Design/x")), QStringLiteral("/.Design/x/"));
}

TEST(PathUtility, IsDirectory)
{
    const QString dir = test::scratchDir(QStringLiteral("is-directory"));
    writeFile(dir + QStringLiteral("/file"), "x");
    EXPECT_TRUE(PathUtility::isDirectory(dir));
    EXPECT_FALSE(PathUtility::isDirectory(dir + QStringLiteral("/file")));
    // A missing path gives the same answer as a plain file, so false does not tell whether
    // anything exists there.
    EXPECT_FALSE(PathUtility::isDirectory(dir + QStringLiteral("/missing")));
}

TEST(FileDigest, EmptyFileAndNonFileUrls)
{
    const QString dir = test::scratchDir(QStringLiteral("digest-small"));
    writeFile(dir + QStringLiteral("/empty"), {});
    // This is the SHA-1 of no input at all: an empty file still has a digest, unlike a missing
    // one.
    EXPECT_EQ(FileDigest::sha1(QUrl::fromLocalFile(dir + QStringLiteral("/empty")))->toHex(),
              QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709"));

    // The complaint goes to standard output, so capturing has to begin before the call. The
    // comparison is exact, so nothing else may be printed meanwhile.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(FileDigest::sha1(QUrl(QStringLiteral("https://example.invalid/a"))).has_value());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "not file URL\n");
    EXPECT_FALSE(FileDigest::sha1(QUrl::fromLocalFile(dir + QStringLiteral("/missing"))).has_value());
}

TEST(FileDigest, LargeFileMatchesSha1sumInSmallChunks)
{
    // Streamed, never the whole file at once: memory stays at one chunk.
    static_assert(FileDigest::ChunkSize <= 4 * 1024 * 1024);

    const QString dir = test::scratchDir(QStringLiteral("digest-large"));
    const QString path = dir + QStringLiteral("/big.bin");
    {
        // The inner scope closes the file, which writes out buffered bytes before sha1sum reads
        // it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The fixed seed gives the same contents on each run, so a mismatch can be reproduced.
        QRandomGenerator random(42);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < 100; ++i) {
            // fillRange() counts 32-bit words and not bytes, hence the division: 1048576 bytes are
            // 262144 words.
            random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            ASSERT_EQ(f.write(block), block.size());
        }
        ASSERT_EQ(f.write("tail", 4), 4); // not a whole number of chunks
    }

    QProcess sha1sum;
    sha1sum.start(QStringLiteral("sha1sum"), {path});
    ASSERT_TRUE(sha1sum.waitForFinished(ferrow::test::scaledMs(60000)));
    // sha1sum prints the digest first and the file name after it; 20 bytes make 40 hex digits.
    const QByteArray expected = sha1sum.readAllStandardOutput().left(40);

    const auto digest = FileDigest::sha1(QUrl::fromLocalFile(path));
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(digest->size(), 20);
    EXPECT_EQ(digest->toHex(), expected);
    QFile::remove(path);
}

TEST(FileExtensionLabel, BadgeHasNoBackgroundWithoutText)
{
    FileExtensionLabel label;
    // At this size the pixel (2, 11) read below lies at half the height and within the left
    // padding of 8, so it shows the fill and not a letter.
    label.resize(60, 22);
    label.setFileExtension(QStringLiteral("PDF"));
    EXPECT_EQ(label.text(), QStringLiteral("PDF"));
    const QImage withText = label.grab().toImage();
    label.setFileExtension(QString());
    EXPECT_TRUE(label.text().isEmpty());
    const QImage empty = label.grab().toImage();
    // The centre of the badge is filled only while there is text.
    EXPECT_EQ(withText.pixel(2, 11), label.fillColor().rgb());
    EXPECT_NE(empty.pixel(2, 11), label.fillColor().rgb());
    EXPECT_DOUBLE_EQ(label.padding(), 8.0);
}

TEST(FerrowTableRowView, SeparatorOnlyWhenAsked)
{
    FerrowTableRowView row;
    QWidget plain;
    row.resize(40, 10);
    plain.resize(40, 10);
    // A bare QWidget of the same size serves as the reference: without the separator the row must
    // draw nothing of its own.
    EXPECT_EQ(row.grab().toImage(), plain.grab().toImage());
    row.setDrawUpperSeparator(true);
    const QImage image = row.grab().toImage();
    // The line belongs in the topmost pixel row; the pixel at height 5 must still match the plain
    // widget.
    EXPECT_EQ(image.pixel(5, 0), row.palette().color(QPalette::Mid).rgb());
    EXPECT_EQ(image.pixel(5, 5), plain.grab().toImage().pixel(5, 5));
}

TEST(AppNotification, NamesAreMadeOnce)
{
    EXPECT_EQ(AppNotification::openUploadListWindow(), QStringLiteral("com.brindlecove.Ferrow.openUploadListWindow"));
    // Compares addresses and not texts: both calls have to return a reference to the same stored
    // string.
    EXPECT_EQ(&AppNotification::rotateJobQueue(), &AppNotification::rotateJobQueue());
}
