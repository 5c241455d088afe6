// GoogleTest entry point for every test program: tests run on the main thread of a
// QApplication so that timers, queued calls, sockets and (offscreen) windows work.

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("FERROW_SOURCE_DIR"))
        qputenv("FERROW_SOURCE_DIR", FERROW_TEST_SOURCE_DIR);
    if (qEnvironmentVariableIsEmpty("FERROW_BINARY_DIR"))
        qputenv("FERROW_BINARY_DIR", FERROW_TEST_BINARY_DIR);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("FerrowTests"));
    QCoreApplication::setApplicationName(QStringLiteral("FerrowTests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
