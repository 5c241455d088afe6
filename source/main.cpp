#include "application/ProgramEntry.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("FerrowOSX"));
    return ferrow::runApplicationMain([] { return QApplication::exec(); });
}
