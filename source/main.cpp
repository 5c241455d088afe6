#include "application/Logger.h"
#include "application/ProgramEntry.h"

#include "core/Log.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("FerrowOSX"));
    ferrow::Logger::startUp();

    // Until the application delegate exists there is nothing to run: say so and leave.
    return ferrow::runApplicationMain([] {
        const QString notice = QStringLiteral("FerrowOSX is under construction; nothing more to do yet.");
        LOG_INFO(QStringLiteral("[main] ") + notice);
        std::puts(qPrintable(notice));
        ferrow::log::flushAll();
        return 0;
    });
}
