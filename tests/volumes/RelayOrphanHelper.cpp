// Starts the relay for the host and port given, prints its process number and dies at once
// without ending it, as a program that crashes does.
//   relay_orphan_helper <host:port> <local port>

#include "volumes/MCSStoneExecutor.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    ferrow::MCSStoneExecutor::Options options;
    options.pidFile = QStringLiteral("%1/orphan-relay.pid").arg(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    ferrow::MCSStoneExecutor executor(options);
    executor.setHost(QString::fromLocal8Bit(argv[1]));
    executor.setSport(QString::fromLocal8Bit(argv[2]));
    if (!executor.execute())
        return 1;
    std::printf("%lld\n", static_cast<long long>(executor.processIdentifier()));
    std::fflush(stdout);
    ::kill(::getpid(), SIGKILL); // dies as a crashed program does: no clean-up runs
    return 3;
}
