// Extraction on the real file system: GNU tar archives extract byte for byte with their times,
// hostile archives never touch anything outside the destination, and the program's outcomes.

#include "ArchiveExtraction.h"
#include "FileTreeSnapshot.h"
#include "PosixOperations.h"
#include "TarBuilder.h"
#include "TarReader.h"
#include "TestFiles.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using ferrow::test::scratchDir;

namespace {

void setTime(const QString &path, time_t time)
{
    const struct timespec times[2] = {{time, 0}, {time, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

time_t modificationTime(const QString &path)
{
    struct stat status {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status.st_mtim.tv_sec;
}

ArchiveExtraction::Result extract(const QString &archive)
{
    const std::atomic<bool> cancelled{false};
    return ArchiveExtraction::run(archive, cancelled);
}

TEST(ArchiveExtraction, DestinationIsTheArchivePathWithoutExactlyTheSuffix)
{
    const std::pair<QString, QString> cases[] = {
        {"/home/u/report.ferrowz", "/home/u/report"},
        {"/home/u/a.b.ferrowz", "/home/u/a.b"},
        {"/home/u/a..ferrowz", "/home/u/a"},
        {"/home/u/a...b..ferrowz", "/home/u/a.b"},
        {"/home/u/x../.h..ferrowz", "/home/u/x../.h"},
        {"a..ferrowz", "a"},
        {"/home/u/.ferrowz", ""},
        {"/home/u/..ferrowz", ""},
        {"/home/u/.hidden/x.y/z.ferrowz", "/home/u/.hidden/x.y/z"},
        {"/home/u/z.ferrowz.ferrowz", "/home/u/z.ferrowz"},
        {"/home/u/Z.FERROWZ", ""},
        {"/home/u/z.tar", ""},
    };
    for (const auto &[archive, destination] : cases)
        EXPECT_EQ(ArchiveExtraction::destinationPath(archive), destination) << archive.toStdString();
}

TEST(ArchiveExtraction, GnuTarPaxArchivesExtractByteIdenticalWithTheirTimes)
{
    const QString root = scratchDir(QStringLiteral("extraction-gnu-tar"));
    const QString tree = root + QStringLiteral("/src/tree");
    const QString longName = QString(QLatin1Char('l')).repeated(200);
    const QString deep = tree + QStringLiteral("/日本語のフォルダ/") + longName + QStringLiteral("/three");
    ASSERT_TRUE(QDir().mkpath(deep));
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/empty-folder")));
    writeFile(tree + QStringLiteral("/empty"), {});
    writeFile(tree + QStringLiteral("/日本語のファイル.txt"), QStringLiteral("こんにちは\n").toUtf8());
    writeFile(deep + QStringLiteral("/") + QString(QLatin1Char('n')).repeated(240), "deep and long");
    QByteArray binary;
    for (uint32_t i = 0; i < 3 * 1024 * 1024 + 77; ++i)
        binary.append(char((i * 7919u) >> 3));
    writeFile(deep + QStringLiteral("/binary.bin"), binary);

    // Distinct times everywhere, folders last (creating entries changes a folder's time).
    time_t stamp = 1500000000;
    QStringList all;
    for (QDirIterator it(tree, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();)
        all << it.next();
    std::sort(all.begin(), all.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &path : all)
        setTime(path, stamp += 3600);
    setTime(tree, stamp += 3600);

    const QString archive = root + QStringLiteral("/fixture.v2.ferrowz");
    QProcess tar;
    tar.start(QStringLiteral("tar"), {QStringLiteral("--format=pax"),
                                      QStringLiteral("--pax-option=delete=atime,delete=ctime,delete=mtime"),
                                      QStringLiteral("-cf"), archive, QStringLiteral("-C"), root + QStringLiteral("/src"),
                                      QStringLiteral("tree")});
    ASSERT_TRUE(tar.waitForFinished(ferrow::test::scaledMs(60000)));
    ASSERT_EQ(tar.exitCode(), 0) << tar.readAllStandardError().toStdString();

    std::vector<double> progress;
    const std::atomic<bool> cancelled{false};
    const auto result = ArchiveExtraction::run(archive, cancelled, [&](double f) { progress.push_back(f); });
    EXPECT_EQ(result.outcome, ArchiveExtraction::Outcome::Extracted);
    EXPECT_EQ(result.code, TarResultEndOfArchive);
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_LE(progress.back(), 1.0);

    const QString destination = root + QStringLiteral("/fixture.v2");
    EXPECT_EQ(FileTreeSnapshot::take(destination + QStringLiteral("/tree")), FileTreeSnapshot::take(tree));
    QString extractedDeep = deep;
    extractedDeep.replace(root + QStringLiteral("/src"), destination);
    EXPECT_EQ(readFile(extractedDeep + QStringLiteral("/binary.bin")), binary);
}

TEST(ArchiveExtraction, ExistingDestinationWritesNothing)
{
    const QString root = scratchDir(QStringLiteral("extraction-exists"));
    const QByteArray archive = TarBuilder().file("new", "x").end().bytes();
    writeFile(root + QStringLiteral("/file.ferrowz"), archive);
    writeFile(root + QStringLiteral("/file"), "keep");
    writeFile(root + QStringLiteral("/folder.ferrowz"), archive);
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/folder")));
    writeFile(root + QStringLiteral("/link.ferrowz"), archive);
    ASSERT_EQ(::symlink("/nonexistent-target", QFile::encodeName(root + QStringLiteral("/link")).constData()), 0);
    const auto before = FileTreeSnapshot::take(root);

    for (const char *name : {"/file.ferrowz", "/folder.ferrowz", "/link.ferrowz"}) {
        const auto result = extract(root + QLatin1String(name));
        EXPECT_EQ(result.outcome, ArchiveExtraction::Outcome::DestinationExists) << name;
    }
    EXPECT_EQ(FileTreeSnapshot::take(root), before);
}

struct HostileArchive
{
    const char *name;
    QByteArray bytes;
    int code;
};

TEST(ArchiveExtraction, HostileArchivesChangeNothingOutsideTheDestination)
{
    const QByteArray payload = "owned";
    const HostileArchive archives[] = {
        {"parent", TarBuilder().file("../victim", payload).end().bytes(), TarResultBadTarStructure},
        {"deep parent", TarBuilder().folder("a/").file("a/../../victim", payload).end().bytes(),
         TarResultBadTarStructure},
        {"absolute", TarBuilder().file("ABSOLUTE", payload).end().bytes(), TarResultBadTarStructure},
        {"pax parent", TarBuilder().pax(TarBuilder::paxRecord("path", "../victim")).file("x", payload).end().bytes(),
         TarResultBadTarStructure},
        {"pax NUL", TarBuilder().pax(TarBuilder::paxRecord("path", QByteArray("a\0/../../victim", 15)))
                        .file("x", payload).end().bytes(), TarResultPaxHeaderMalformed},
        {"link entry", TarBuilder().header({"l", {}, 0, 0, '2', {}}).file("l/victim", payload).end().bytes(),
         TarResultUnknownHeaderType},
        {"long component", TarBuilder().pax(TarBuilder::paxRecord("path", QByteArray(300, 'c')))
                               .file("x", payload).end().bytes(), TarResultOutputFileOpenFailed},
        {"folder then escape", TarBuilder().folder("ok/").file("ok/fine", "fine").file("ok/../../victim", payload)
                                   .end().bytes(), TarResultBadTarStructure},
        {"truncated", TarBuilder().file("f", QByteArray(5000, 'f')).bytes().left(2000), TarResultUnexpectedEOF},
        {"pax length zero", TarBuilder().pax("0 path=x\n").file("x", payload).end().bytes(),
         TarResultPaxHeaderMalformed},
    };
    for (const HostileArchive &hostile : archives) {
        SCOPED_TRACE(hostile.name);
        const QString root = scratchDir(QStringLiteral("extraction-hostile"));
        const QString outside = root + QStringLiteral("/outside");
        ASSERT_TRUE(QDir().mkpath(outside));
        writeFile(outside + QStringLiteral("/victim"), "original");
        writeFile(root + QStringLiteral("/victim"), "original");
        QByteArray bytes = hostile.bytes;
        // An absolute name pointing into this scratch folder; a pax path holds it at any length.
        if (bytes.contains("ABSOLUTE")) {
            const QByteArray absolute = QFile::encodeName(outside + QStringLiteral("/victim"));
            bytes = TarBuilder().pax(TarBuilder::paxRecord("path", absolute)).file("x", payload).end().bytes();
        }
        const QString work = root + QStringLiteral("/work");
        ASSERT_TRUE(QDir().mkpath(work));
        writeFile(work + QStringLiteral("/h.ferrowz"), bytes);
        const auto outsideBefore = FileTreeSnapshot::take(outside);
        const auto rootBefore = FileTreeSnapshot::take(root);

        const auto result = extract(work + QStringLiteral("/h.ferrowz"));
        EXPECT_EQ(result.outcome, ArchiveExtraction::Outcome::Failed);
        EXPECT_EQ(result.code, hostile.code);

        EXPECT_EQ(FileTreeSnapshot::take(outside), outsideBefore);
        auto rootAfter = FileTreeSnapshot::take(root);
        for (auto it = rootAfter.entries.begin(); it != rootAfter.entries.end();)
            it = it->first.rfind("/work/h", 0) == 0 && it->first != "/work/h.ferrowz" ? rootAfter.entries.erase(it)
                                                                                       : std::next(it);
        // The work folder's own time changes when the destination is made in it.
        rootAfter.entries.erase("/work");
        auto expected = rootBefore;
        expected.entries.erase("/work");
        EXPECT_EQ(rootAfter, expected);
    }
}

// The output operations themselves refuse every way out, whatever path they are handed and
// whatever an attacker planted in the destination in the meantime.
TEST(ArchiveExtraction, PosixOperationsStayBelowTheDestination)
{
    const QString root = scratchDir(QStringLiteral("extraction-confinement"));
    const QString outside = root + QStringLiteral("/outside");
    const QString destination = root + QStringLiteral("/dest");
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QDir().mkpath(destination + QStringLiteral("/real")));
    writeFile(outside + QStringLiteral("/file"), "original");
    setTime(outside + QStringLiteral("/file"), 1234567);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(destination + QStringLiteral("/dirlink")).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside + QStringLiteral("/file")).constData(),
                        QFile::encodeName(destination + QStringLiteral("/filelink")).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(destination + QStringLiteral("/fifo")).constData(), 0600), 0);
    const auto outsideBefore = FileTreeSnapshot::take(outside);

    const OperationSet &ops = PosixOperations::operationSet();
    const std::string d = QFile::encodeName(destination).toStdString();
    const std::string o = QFile::encodeName(outside).toStdString();

    // Without a confinement nothing is written anywhere.
    EXPECT_EQ(ops.openWritableFile((d + "/real/free").c_str()), nullptr);
    EXPECT_NE(ops.createFolder((d + "/real/free").c_str()), 0);

    {
        PosixOperations::Confinement confinement(d);
        ASSERT_TRUE(confinement.isOpen());
        for (const std::string &path : {d + "/dirlink/new", d + "/filelink", d + "/real/../../outside/new",
                                        d + "/../outside/new", o + "/new", d + "x/new", d + "/", d + "//real/x",
                                        d + "/fifo"}) {
            SCOPED_TRACE(path);
            TarFileHandle handle = ops.openWritableFile(path.c_str());
            EXPECT_EQ(handle, nullptr);
            if (handle)
                ops.closeFile(handle);
            EXPECT_NE(ops.createFolder(path.c_str()), 0);
            ops.setTimestamp(path.c_str(), 42);
        }
        TarFileHandle inside = ops.openWritableFile((d + "/real/inside").c_str());
        ASSERT_NE(inside, nullptr);
        EXPECT_EQ(ops.writeFileData(inside, 3, "abc"), 3u);
        ops.closeFile(inside);
        ops.setTimestamp((d + "/real/inside").c_str(), 42);
        EXPECT_EQ(ops.createFolder((d + "/real/sub/").c_str()), 0);
        ops.setTimestamp((d + "/real/sub/").c_str(), 43);
        confinement.finish();
    }
    EXPECT_EQ(FileTreeSnapshot::take(outside), outsideBefore);
    EXPECT_EQ(readFile(destination + QStringLiteral("/real/inside")), "abc");
    EXPECT_EQ(modificationTime(destination + QStringLiteral("/real/inside")), 42);
    EXPECT_EQ(modificationTime(destination + QStringLiteral("/real/sub")), 43);

    // The reader through a link planted in the destination: the entry fails, outside untouched.
    writeFile(root + QStringLiteral("/a.ferrowz"), TarBuilder().file("dirlink/new", "owned").end().bytes());
    PosixOperations::Confinement confinement(d);
    int code = 0;
    const std::string archive = QFile::encodeName(root + QStringLiteral("/a.ferrowz")).toStdString();
    TarReaderState *state = tarReaderOpen(archive.c_str(), d.c_str(), &ops, &code);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(tarReaderNextEntry(state, nullptr, nullptr), TarResultOutputFileOpenFailed);
    tarReaderClose(state);
    EXPECT_EQ(FileTreeSnapshot::take(outside), outsideBefore);
}

TEST(ArchiveExtraction, CancelRemovesTheDestination)
{
    const QString root = scratchDir(QStringLiteral("extraction-cancel"));
    writeFile(root + QStringLiteral("/c.ferrowz"),
              TarBuilder().folder("d/").file("d/one", "1").file("d/two", QByteArray(10000, '2')).end().bytes());
    const std::atomic<bool> cancelled{true};
    const auto result = ArchiveExtraction::run(root + QStringLiteral("/c.ferrowz"), cancelled);
    EXPECT_EQ(result.outcome, ArchiveExtraction::Outcome::Cancelled);
    EXPECT_EQ(result.code, TarResultCancelled);
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/c")));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/c.ferrowz")));
}

TEST(ArchiveExtraction, DamagedArchiveKeepsWhatWasWritten)
{
    const QString root = scratchDir(QStringLiteral("extraction-damaged"));
    QByteArray bytes = TarBuilder().file("good", "kept").file("cut", QByteArray(5000, 'c')).bytes();
    bytes.chop(2000);
    writeFile(root + QStringLiteral("/damaged.ferrowz"), bytes);
    const auto result = extract(root + QStringLiteral("/damaged.ferrowz"));
    EXPECT_EQ(result.outcome, ArchiveExtraction::Outcome::Failed);
    EXPECT_EQ(result.code, TarResultUnexpectedEOF);
    EXPECT_EQ(readFile(root + QStringLiteral("/damaged/good")), "kept");
}

TEST(ArchiveExtraction, MissingArchiveFailsToOpen)
{
    const QString root = scratchDir(QStringLiteral("extraction-missing"));
    EXPECT_EQ(extract(root + QStringLiteral("/missing.ferrowz")).code, TarResultTarFileOpenFailed);
}

// A write that stores less than it was given (here: the file size limit) fails the entry.
TEST(ArchiveExtraction, ShortWriteFailsTheEntry)
{
    const QString root = scratchDir(QStringLiteral("extraction-short-write"));
    writeFile(root + QStringLiteral("/s.ferrowz"),
              TarBuilder().file("big", QByteArray(256 * 1024, 'b'), 777).end().bytes());
    struct rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = previous;
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto result = extract(root + QStringLiteral("/s.ferrowz"));
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(result.outcome, ArchiveExtraction::Outcome::Failed);
    EXPECT_EQ(result.code, TarResultOutputFileOpenFailed);
    EXPECT_NE(modificationTime(root + QStringLiteral("/s/big")), 777);
}

} // namespace
