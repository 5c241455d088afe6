// The login item: it ends at once when the main program runs, and otherwise opens the main
// program's URL about 3 s after launching, then ends.

#include "AppDelegate.h"
#include "main-program/MainProgramProbe.h"
#include "TestSupport.h"
#include "core/Paths.h"
#include "testing/RecordingUrlOpener.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

using ferrow::test::scratchDir;
using ferrow::test::waitUntil;

namespace {

// The random part keeps these names apart from those of another run or of a running program. Id128
// writes the UUID as 32 hex digits without braces or dashes. A part of a bus name may not begin
// with a digit, so the bus prefixes here end in a letter.
QString uniqueName(const QString &prefix)
{
    return prefix + QUuid::createUuid().toString(QUuid::Id128);
}

TEST(Launcher, EndsAtOnceWhenTheMainProgramRuns)
{
    QLocalServer mainProgram;
    const QString name = uniqueName(QStringLiteral("FerrowOSX-test-"));
    ASSERT_TRUE(mainProgram.listen(name));
    LocalServerProbe probe(name, uniqueName(QStringLiteral("com.brindlecove.test.n")));
    ferrow::test::RecordingUrlOpener opener;
    int terminated = 0;
    AppDelegate delegate(probe, opener, [&] { ++terminated; });
    delegate.applicationDidFinishLaunching();
    // The test runs no event loop between the call and this check, so a termination put off to a
    // timer would fail here.
    EXPECT_EQ(terminated, 1);
    EXPECT_TRUE(opener.urls().isEmpty());
}

TEST(Launcher, RecognisesTheMainProgramByItsBusName)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        FERROW_SKIP_OR_FAIL_WITHOUT("no session bus");
    const QString busName = uniqueName(QStringLiteral("com.brindlecove.test.n"));
    ASSERT_TRUE(bus.registerService(busName));
    // No server listens on this name, so the answer rests on the bus name alone.
    LocalServerProbe probe(uniqueName(QStringLiteral("FerrowOSX-absent-")), busName);
    EXPECT_TRUE(probe.isMainProgramRunning());
    bus.unregisterService(busName);
    // The same probe is asked again, so an answer kept from the first call would fail.
    EXPECT_FALSE(probe.isMainProgramRunning());
}

TEST(Launcher, OpensTheUrlThreeSecondsLaterWhenTheMainProgramIsAbsent)
{
    LocalServerProbe probe(uniqueName(QStringLiteral("FerrowOSX-absent-")),
                           uniqueName(QStringLiteral("com.brindlecove.test.n")));
    ferrow::test::RecordingUrlOpener opener;
    QElapsedTimer clock;
    int terminated = 0;
    qint64 terminatedAfterMs = -1;
    QList<QUrl> openedBeforeTerminating;
    // The URLs are copied at the moment of termination; a look at the opener afterwards could not
    // tell whether the URL was opened before or after the end.
    AppDelegate delegate(probe, opener, [&] {
        ++terminated;
        terminatedAfterMs = clock.elapsed();
        openedBeforeTerminating = opener.urls();
    });
    // Started before the delegate, so the measured time covers the whole delay; started after the
    // call, it could read just under 3000.
    clock.start();
    delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(opener.urls().isEmpty());
    EXPECT_EQ(terminated, 0);

    ASSERT_TRUE(waitUntil([&] { return terminated > 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(openedBeforeTerminating, QList<QUrl>{QUrl(QStringLiteral("ferrow://launched_by/launcher"))});
    // Not earlier than the delay; how much later depends on the machine.
    EXPECT_GE(terminatedAfterMs, 3000);
}

// The program, with a stand-in "xdg-open" first on its PATH that records what it was asked to
// open: with the main program's single-instance name owned it opens nothing; without, it opens
// the URL and ends.
TEST(Launcher, ProgramOpensTheUrlOnlyWhenTheMainProgramIsAbsent)
{
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running ? "running" : "absent");
        const QString root = scratchDir(QStringLiteral("launcher-program"));
        const QString record = root + QStringLiteral("/opened");
        QDir().mkpath(root + QStringLiteral("/bin"));
        QFile fake(root + QStringLiteral("/bin/xdg-open"));
        ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
        // The script writes to a ".part" file and then renames it, so the record appears under its
        // own name with its content complete and can be read as soon as it exists.
        fake.write("#!/bin/sh\nprintf '%s' \"$1\" > \"" + QFile::encodeName(record) + ".part\" && mv \"" +
                   QFile::encodeName(record) + ".part\" \"" + QFile::encodeName(record) + "\"\n");
        fake.close();
        // Without the execute permission the search along PATH would pass over this file and could
        // reach a real xdg-open.
        fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Gives the launcher the same folder from which the socket path below is built, in place
        // of the user's own runtime folder.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root);
        // The old PATH stays behind the new folder because the script still needs mv.
        environment.insert(QStringLiteral("PATH"), root + QStringLiteral("/bin:") + environment.value(QStringLiteral("PATH")));
        QLocalServer mainProgram;
        if (running) {
            ASSERT_TRUE(mainProgram.listen(ferrow::Paths::singleInstanceSocket(LocalServerProbe::MainProgramName, root)));
        }

        QProcess launcher;
        launcher.setProcessEnvironment(environment);
        launcher.start(QStringLiteral(FERROW_LAUNCHER_PATH), {});
        ASSERT_TRUE(launcher.waitForStarted(ferrow::test::scaledMs(30000)));
        // The server accepts on this thread's event loop while the launcher asks.
        ASSERT_TRUE(waitUntil([&] { return launcher.state() == QProcess::NotRunning; }, std::chrono::seconds(20)));
        EXPECT_EQ(launcher.exitCode(), 0);
        if (running) {
            EXPECT_FALSE(QFile::exists(record));
        } else {
            // The launcher may end before the script it started has finished, so the wait is for
            // the record and not just for the process.
            ASSERT_TRUE(waitUntil([&] { return QFile::exists(record); }));
            QFile opened(record);
            ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
            EXPECT_EQ(opened.readAll(), "ferrow://launched_by/launcher");
        }
    }
}

} // namespace
