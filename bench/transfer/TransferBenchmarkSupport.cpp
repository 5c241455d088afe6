#include "TransferBenchmarkSupport.h"

#include "KVTAuthParameter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>

#include <cstdio>
#include <optional>

namespace ferrow::bench {

QString benchDir()
{
    const QString dir = qEnvironmentVariableIsSet("FERROW_BENCH_DIR") ? qEnvironmentVariable("FERROW_BENCH_DIR")
                                                                      : QDir::currentPath() + QStringLiteral("/bench-data");
    QDir().mkpath(dir);
    return dir;
}

void fail(const QString &why)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(why));
    std::exit(1);
}

bool spinUntil(const std::function<bool()> &done, int seconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > seconds * 1000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

LocalService::LocalService(const QStringList &arguments, const QProcessEnvironment &environment)
{
    m_process.setProcessEnvironment(environment);
    m_process.start(QStringLiteral(FERROW_DEV_SERVICE_PROGRAM),
                    QStringList{QStringLiteral("--demo"), QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet")} + arguments);
    if (!m_process.waitForStarted(10000))
        fail(QStringLiteral("the local service did not start"));
    QByteArray output;
    spinUntil([&] {
        output += m_process.readAllStandardOutput();
        return output.contains('\n') || m_process.state() == QProcess::NotRunning;
    }, 30);
    const QByteArray first = output.left(output.indexOf('\n'));
    if (!first.startsWith("listening on "))
        fail(QStringLiteral("the local service said: %1").arg(QString::fromUtf8(output)));
    m_port = quint16(first.mid(13).toUInt());
}

LocalService::~LocalService()
{
    m_process.terminate();
    m_process.waitForFinished(10000);
}

void signIn(kvt::KVTRestClient &client, quint16 port)
{
    client.setSettings(kvt::KVTRestClientSettings(QStringLiteral("http"), QStringLiteral("localhost:%1").arg(port),
                                                  QStringLiteral("ferrow-dev-osx"), QStringLiteral("ferrow-dev-osx-secret")));
    client.setDefaultTimeoutInterval(30.0);
    std::optional<bool> signedIn;
    client.authenticateWithParameter(kvt::KVTAuthParameter(QStringLiteral("demo"), QStringLiteral("ferrow-demo")),
                                     [&](const kvt::KVTOAuthCredential &) { signedIn = true; },
                                     [&](const Error &error) {
                                         std::fprintf(stderr, "sign-in: %s\n", qPrintable(error.debugDescription()));
                                         signedIn = false;
                                     });
    if (!spinUntil([&] { return signedIn.has_value(); }, 30) || !*signedIn)
        fail(QStringLiteral("cannot sign in to the local service"));
}

} // namespace ferrow::bench
