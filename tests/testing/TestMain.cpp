// GoogleTest entry point for every test program: tests run on the main thread of a
// QApplication so that timers, queued calls, sockets and (offscreen) windows work.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "SanitizerReports.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("FERROW_SOURCE_DIR"))
        qputenv("FERROW_SOURCE_DIR", FERROW_TEST_SOURCE_DIR);
    if (qEnvironmentVariableIsEmpty("FERROW_BINARY_DIR"))
        qputenv("FERROW_BINARY_DIR", FERROW_TEST_BINARY_DIR);
    // Test programs live in build/tests/<area>/, not beside the programs in build/bin: point them
    // (and the programs they start) at the build tree's run-time files.
    if (qEnvironmentVariableIsEmpty("FERROW_DATA_DIR"))
        qputenv("FERROW_DATA_DIR", FERROW_TEST_BINARY_DIR "/share/ferrow");
    // CTest runs every test case as its own process, many at once: each gets private home and XDG
    // folders so that settings, logs and caches written by one case never reach another.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/ft-XXXXXX"));
    if (home.isValid()) {
        const QByteArray root = QFile::encodeName(home.path());
        qputenv("HOME", root);
        qputenv("FERROW_TEST_PRIVATE_DIR", root);
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
            const QByteArray dir = root + '/' + name;
            QDir().mkpath(QFile::decodeName(dir));
            qputenv(name, dir);
        }
    }
    ferrow::testing::collectChildSanitizerReports(home.isValid() ? home.path() : QString());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("FerrowTests"));
    QCoreApplication::setApplicationName(QStringLiteral("FerrowTests"));
    ::testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    // A report of a program a test started fails the test program even where the test itself
    // did not notice anything.
    if (const QString reports = ferrow::testing::childSanitizerReports(); !reports.isEmpty()) {
        std::fputs(reports.toLocal8Bit().constData(), stderr);
        status = 1;
    }
    return status;
}
