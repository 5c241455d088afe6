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
    ASSERT_TRUE(program.waitForFinished(30000)) << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    QFile extracted(root + QStringLiteral("/a.b/x/y"));
    ASSERT_TRUE(extracted.open(QIODevice::ReadOnly));
    EXPECT_EQ(extracted.readAll(), "data");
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
    ASSERT_TRUE(first.waitForStarted());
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
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(root + QStringLiteral("/second/s")); }));
    EXPECT_EQ(first.state(), QProcess::Running);

    writer.write(TarBuilder().file("f", "first").end().bytes());
    writer.close();
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/first/f")));
}

} // namespace
