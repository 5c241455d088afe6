// Posts one distributed notification from a process of its own, for the cross-process test.
//   distributed_post_helper <name>

#include "core/DistributedNotificationCenter.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    ferrow::DBusDistributedNotificationCenter center;
    return center.post(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
