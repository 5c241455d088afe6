// The FerrowUnarchiver program itself, offscreen: it extracts the archive it is started with
// and quits, and a second start hands its archive to the running one.

#include "TarBuilder.h"
#include "TestFiles.h"
#include "TestSupport.h"
#include "core/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using ferrow::test::scratchDir;
using ferrow::test::waitUntil;

namespace {

// Each run gets its own runtime folder, where the single-instance socket lives, so runs in
// parallel never meet.
QProcessEnvironment environmentFor(const QString &root)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    QDir().mkpath(root + QStringLiteral("/runtime"));
    return environment;
}

TEST(FerrowUnarchiverProgram, ExtractsBesideTheArchiveAndQuits)
{
    const QString root = scratchDir(QStringLiteral("program-extract"));
    writeFile(root + QStringLiteral("/a.b.ferrowz"), TarBuilder().folder("x/").file("x/y", "data").end().bytes());
    QProcess program;
    program.setProcessEnvironment(environmentFor(root));
    program.setWorkingDirectory(root);
    program.start(QStringLiteral(FERROW_UNARCHIVER_PATH), {QStringLiteral("a.b.ferrowz")});
    ASSERT_TRUE(program.waitForFinished(ferrow::test::scaledMs(30000))) << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    QFile extracted(root + QStringLiteral("/a.b/x/y"));
    ASSERT_TRUE(extracted.open(QIODevice::ReadOnly));
    EXPECT_EQ(extracted.readAll(), "data");
}

// Started without an archive it can take, the program says why and ends at once, without a
// window: nothing else is written beside the file it refused.
TEST(FerrowUnarchiverProgram, EndsWithAnErrorWithoutAnArchiveItTakes)
{
    const QString root = scratchDir(QStringLiteral("program-refuse"));
    writeFile(root + QStringLiteral("/a.tar"), TarBuilder().file("x", "data").end().bytes());
    writeFile(root + QStringLiteral("/b.FERROWZ"), TarBuilder().file("x", "data").end().bytes());
    const struct
    {
        QStringList arguments;
        int exitCode;
        const char *output; // on the standard output
        const char *error;  // on the standard error
    } cases[] = {
        {{}, 2, "", "no archive to extract"},
        {{QStringLiteral("--help")}, 0, "Usage: FerrowUnarchiver", ""},
        {{QStringLiteral("-h")}, 0, "Usage: FerrowUnarchiver", ""},
        {{QStringLiteral("--verbose")}, 2, "", "unknown option: --verbose"},
        {{QStringLiteral("a.tar")}, 1, "", "not a \".ferrowz\" archive, left as it is: a.tar"},
        {{QStringLiteral("b.FERROWZ"), QStringLiteral("a.tar")}, 1, "", "left as it is: b.FERROWZ"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        QProcess program;
        program.setProcessEnvironment(environmentFor(root));
        program.setWorkingDirectory(root);
        program.start(QStringLiteral(FERROW_UNARCHIVER_PATH), c.arguments);
        ASSERT_TRUE(program.waitForFinished(ferrow::test::scaledMs(30000))) << "the program did not end";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), c.exitCode);
        const QString output = QString::fromUtf8(program.readAllStandardOutput());
        const QString error = QString::fromUtf8(program.readAllStandardError());
        EXPECT_TRUE(output.contains(QString::fromUtf8(c.output))) << output.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << error.toStdString();
    }
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("a.tar"), QStringLiteral("b.FERROWZ"), QStringLiteral("runtime")}));
}

TEST(FerrowUnarchiverProgram, SecondStartHandsItsArchiveToTheFirst)
{
    std::signal(SIGPIPE, SIG_IGN);
    const QString root = scratchDir(QStringLiteral("program-second"));
    const QString fifo = root + QStringLiteral("/first.ferrowz");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    writeFile(root + QStringLiteral("/second.ferrowz"), TarBuilder().file("s", "second").end().bytes());

    QProcess first;
    first.setProcessEnvironment(environmentFor(root));
    first.start(QStringLiteral(FERROW_UNARCHIVER_PATH), {fifo});
    ASSERT_TRUE(first.waitForStarted(ferrow::test::scaledMs(30000)));
    // The first instance blocks reading the FIFO until it is opened here.
    QFile writer(fifo);
    ASSERT_TRUE(writer.open(QIODevice::WriteOnly | QIODevice::Unbuffered));

    const QString socketPath =
        ferrow::Paths::singleInstanceSocket(QStringLiteral("FerrowUnarchiver"), root + QStringLiteral("/runtime"));
    ASSERT_TRUE(waitUntil([&] {
        QLocalSocket probe;
        probe.connectToServer(socketPath);
        return probe.waitForConnected(100);
    }));

    QProcess second;
    second.setProcessEnvironment(environmentFor(root));
    second.start(QStringLiteral(FERROW_UNARCHIVER_PATH), {root + QStringLiteral("/second.ferrowz")});
    ASSERT_TRUE(second.waitForFinished(ferrow::test::scaledMs(30000)));
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(root + QStringLiteral("/second/s")); }));
    EXPECT_EQ(first.state(), QProcess::Running);

    writer.write(TarBuilder().file("f", "first").end().bytes());
    writer.close();
    ASSERT_TRUE(first.waitForFinished(ferrow::test::scaledMs(30000)));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/first/f")));
}

} // namespace
