// 1 GiB through the local gateway stand-in, each way, with the program's gateway client and
// transfer commands (from the POST to the first "complete" record, polled every 10 ms), against
// curl -T and curl -o of the same file with the same transfer server, in the same run. The
// service's peak resident memory must stay within 64 MiB of its idle size: bodies are streamed.
//
//   build/bench/vorta/gateway_benchmark   (files go to $FERROW_BENCH_DIR or ./bench-data)

#include "BenchmarkSupport.h"

#include "vorta/model/VORTAContext.h"
#include "vorta/request/VORTAClientAPI.h"
#include "vorta/request/VORTATransportRequest.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include <unistd.h>

using namespace ferrow;

namespace {

constexpr qint64 FileSize = qint64(1) << 30;
constexpr int Rounds = 5;

// The service started for the run; a failure must not leave it behind.
QProcess *runningService = nullptr;

[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "gateway_benchmark: %s\n", qPrintable(message));
    if (runningService) {
        runningService->kill();
        runningService->waitForFinished(10000);
    }
    std::exit(1);
}

QString benchDir()
{
    const QString dir = qEnvironmentVariableIsSet("FERROW_BENCH_DIR") ? qEnvironmentVariable("FERROW_BENCH_DIR")
                                                                      : QDir::currentPath() + QStringLiteral("/bench-data");
    QDir().mkpath(dir);
    return QDir(dir).absolutePath();
}

QByteArray sha1Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(&file);
    return hash.result().toHex();
}

// 1 GiB of fixed pseudo-random bytes, made once.
QString sourceFile()
{
    const QString path = benchDir() + QStringLiteral("/vorta-1GiB.bin");
    if (QFileInfo(path).size() == FileSize)
        return path;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(QStringLiteral("cannot write ") + path);
    QRandomGenerator generator(1234);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < FileSize; written += chunk.size()) {
        generator.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        file.write(chunk);
    }
    return path;
}

struct Memory
{
    double residentMiB = 0;
    double peakMiB = 0;
};

Memory memoryOf(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    Memory memory;
    if (!status.open(QIODevice::ReadOnly))
        return memory;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 2 && fields[0] == "VmRSS:")
            memory.residentMiB = fields[1].toDouble() / 1024;
        if (fields.size() >= 2 && fields[0] == "VmHWM:")
            memory.peakMiB = fields[1].toDouble() / 1024;
    }
    return memory;
}

struct Service
{
    QProcess process;
    QString gatewayURL;
    int transferPort = 0;
};

void startService(Service &service)
{
    const QString data = benchDir() + QStringLiteral("/vorta-service");
    service.process.setProgram(QStringLiteral(FERROW_DEV_SERVICE_PROGRAM));
    service.process.setArguments({QStringLiteral("--demo"), QStringLiteral("--quiet"), QStringLiteral("--port"), QStringLiteral("0"),
                                  QStringLiteral("--gateway-port"), QStringLiteral("0"), QStringLiteral("--data"), data});
    service.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bench::diesWithThisProcess(service.process);
    service.process.start();
    runningService = &service.process;
    if (!service.process.waitForStarted(10000))
        fail(QStringLiteral("the local service did not start"));
    static const QRegularExpression gatewayLine(QStringLiteral("large-file gateway: (\\S+)  transfer server: port (\\d+)"));
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    while (service.gatewayURL.isEmpty() && waited.elapsed() < 20000) {
        service.process.waitForReadyRead(200);
        output += service.process.readAllStandardOutput();
        const auto match = gatewayLine.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            service.gatewayURL = match.captured(1);
            service.transferPort = match.captured(2).toInt();
        }
    }
    if (service.gatewayURL.isEmpty())
        fail(QStringLiteral("the local service named no gateway: ") + QString::fromUtf8(output));
}

// The demo large-file account, as the demo data holds it.
VORTAUser demoAccount()
{
    QFile file(QStringLiteral(FERROW_DEV_SERVICE_DEMO_DIR "/vorta.json"));
    file.open(QIODevice::ReadOnly);
    const QJsonObject account = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("vorta_accounts"))
                                    .toObject().value(QStringLiteral("demo")).toObject();
    return {account.value(QStringLiteral("user")).toString(), account.value(QStringLiteral("password")).toString(),
            account.value(QStringLiteral("bandrate")).toInteger(), account.value(QStringLiteral("bandwidth")).toInteger()};
}

// Seconds from the command's POST to the first "complete" record, polled every 10 ms.
//
// The answers come back on the event loop after this has returned, too: a poll sent in the
// pass that saw "complete" is still out when the loop ends. They hold only the shared state,
// never this frame, and do nothing once it is over.
double transfer(VORTAClientAPI &client, std::shared_ptr<const VORTACommend> command)
{
    struct Wait
    {
        QElapsedTimer clock;
        QEventLoop loop;
        QTimer poll;
        double seconds = -1;
        bool asking = false;
        bool over = false;
    };
    const auto wait = std::make_shared<Wait>();
    const std::weak_ptr<Wait> weak = wait;
    wait->clock.start();
    wait->poll.setInterval(10);
    client.send(VORTATransportRequest(std::move(command)), [weak, &client](const Result<qint64, VORTAClientAPIError> &created) {
        const auto wait = weak.lock();
        if (!wait || wait->over)
            return;
        if (!created)
            fail(QStringLiteral("the gateway refused the command: ") + created.error().description());
        const qint64 transportID = *created;
        QObject::connect(&wait->poll, &QTimer::timeout, &wait->loop, [weak, &client, transportID] {
            const auto wait = weak.lock();
            if (!wait || wait->over || wait->asking)
                return;
            wait->asking = true;
            client.getTransportInfo(transportID, [weak](const Result<VORTATransportInfo, VORTAClientAPIError> &info) {
                const auto wait = weak.lock();
                if (!wait || wait->over)
                    return;
                wait->asking = false;
                if (!info)
                    return;
                if (info->status == QLatin1String("complete")) {
                    wait->seconds = double(wait->clock.nsecsElapsed()) / 1e9;
                    wait->over = true;
                    wait->poll.stop();
                    wait->loop.quit();
                } else if (VORTATransportStatuses::isError(info->transportStatus)
                           || VORTATransportStatuses::isCancelled(info->transportStatus)) {
                    fail(QStringLiteral("the transport ended ") + info->status);
                }
            });
        });
        wait->poll.start();
    });
    if (!wait->over)
        wait->loop.exec();
    wait->over = true;
    if (wait->seconds < 0)
        fail(QStringLiteral("no transport time"));
    return wait->seconds;
}

double timed(const QString &program, const QStringList &arguments)
{
    QElapsedTimer clock;
    clock.start();
    if (QProcess::execute(program, arguments) != 0)
        fail(program + QStringLiteral(" failed: ") + arguments.join(QLatin1Char(' ')));
    return double(clock.nsecsElapsed()) / 1e9;
}

void figure(const char *name, double oursSeconds, double yardstickSeconds)
{
    const double mib = double(FileSize) / (1 << 20);
    const double ours = mib / oursSeconds;
    const double yardstick = mib / yardstickSeconds;
    std::printf("figure %s: ours %.1f MiB/s, yardstick %.1f MiB/s, ratio %.2f, target >=0.8\n", name, ours, yardstick,
                ours / yardstick);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString source = sourceFile();
    const QByteArray sha1 = sha1Of(source);

    Service service;
    startService(service);
    QCoreApplication::processEvents();
    QThread::msleep(500);
    const Memory idle = memoryOf(service.process.processId());

    VORTAClientAPI client({QUrl(service.gatewayURL)});
    const VORTAUser account = demoAccount();
    const VORTAServer server{4, QStringLiteral("127.0.0.1"), service.transferPort, QStringLiteral("UDP"), service.transferPort,
                             QStringLiteral("TCP")};
    const VORTAUploadPreparatoryContext upload{QStringLiteral("localhost"), QStringLiteral("104"), account, server, {}};
    const VORTADownloadPreparatoryContext download{QStringLiteral("501"), QStringLiteral("localhost"), account, server, {}};
    const QString received = benchDir() + QStringLiteral("/vorta-received");
    const QString peer = QStringLiteral("http://127.0.0.1:%1").arg(service.transferPort);
    const QString credentials = account.username + QLatin1Char(':') + account.password;
    const QString name = QFileInfo(source).fileName();

    const auto oursUpload = [&] {
        const VORTAContext sending(QUrl::fromLocalFile(source), VORTAPreparatoryContext(upload), {QStringLiteral("/"), QStringLiteral("104")});
        return transfer(client, std::make_shared<VORTAFileDirectSendCommand>(sending));
    };
    const auto curlUpload = [&] {
        const QString session = peer + QStringLiteral("/sessions/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const double seconds = timed(QStringLiteral("curl"), {QStringLiteral("-sSf"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                                               QStringLiteral("-u"), credentials, QStringLiteral("-T"), source,
                                                               session + QStringLiteral("?offset=0")});
        QProcess::execute(QStringLiteral("curl"), {QStringLiteral("-sSf"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                                   QStringLiteral("-u"), credentials, QStringLiteral("-X"), QStringLiteral("DELETE"), session});
        return seconds;
    };
    const auto oursDownload = [&] {
        const VORTAContext receiving(QUrl::fromLocalFile(received), VORTAPreparatoryContext(download), {QLatin1Char('/') + name, name});
        const double seconds = transfer(client, std::make_shared<VORTAFileDirectReceiveCommand>(receiving));
        if (sha1Of(received + QLatin1Char('/') + name) != sha1)
            fail(QStringLiteral("the gateway received other bytes"));
        return seconds;
    };
    const auto curlDownload = [&] {
        const QString fetched = received + QStringLiteral("/curl.bin");
        const double seconds = timed(QStringLiteral("curl"), {QStringLiteral("-sSf"), QStringLiteral("-u"), credentials, QStringLiteral("-o"),
                                                               fetched, peer + QStringLiteral("/objects?path=/") + name});
        if (sha1Of(fetched) != sha1)
            fail(QStringLiteral("curl fetched other bytes"));
        return seconds;
    };
    // Each measurement starts from written-back page cache and an empty receiving folder, and the
    // two sides take turns going first: a writer that follows 1 GiB of dirty pages is slowed down
    // by their write-back.
    const auto settled = [&](const std::function<double()> &measure) {
        QDir(received).removeRecursively();
        QDir().mkpath(received);
        ::sync();
        return measure();
    };
    double oursUp = 1e9, curlUp = 1e9, oursDown = 1e9, curlDown = 1e9;
    for (int round = 0; round < Rounds; ++round) {
        const bool oursFirst = round % 2 == 0;
        const auto pair = [&](const std::function<double()> &ours, const std::function<double()> &yardstick, double &oursBest,
                              double &yardstickBest) {
            if (oursFirst)
                oursBest = std::min(oursBest, settled(ours));
            yardstickBest = std::min(yardstickBest, settled(yardstick));
            if (!oursFirst)
                oursBest = std::min(oursBest, settled(ours));
        };
        pair(oursUpload, curlUpload, oursUp, curlUp);
        pair(oursDownload, curlDownload, oursDown, curlDown);
    }
    const Memory end = memoryOf(service.process.processId());
    service.process.terminate();
    service.process.waitForFinished(10000);
    runningService = nullptr;
    QDir(received).removeRecursively();

    std::printf("SHA-1 %s on both ways\n", sha1.constData());
    figure("gateway upload 1 GiB", oursUp, curlUp);
    figure("gateway download 1 GiB", oursDown, curlDown);
    std::printf("figure service memory while moving 1 GiB: ours %.1f MiB, target <=64\n", end.peakMiB - idle.residentMiB);
    return 0;
}
