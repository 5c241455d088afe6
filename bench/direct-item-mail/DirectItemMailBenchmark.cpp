// The direct item-mail upload against curl:
//  - the real operation (a process of its own per run, its peak resident memory measured by
//    the kernel) sends one large file to the local service run as a process of its own;
//  - `curl -F 'files[]=@file'` posts the same file with the same bearer to the same server.
// Both go through the service's streamed multipart reader, which hashes the file as it comes.

#include "BenchmarkSupport.h"

#include "operation/MCSDirectItemMailManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryFile>

#include <cstdio>

using namespace ferrow;
using namespace ferrow::bench;

namespace {

constexpr double PeakLimitMiB = 64.0;

class Outcome : public QObject, public MCSDirectItemMailOperationDelegate
{
public:
    void directItemMailOperationDidSuccessItemMail(MCSDirectItemMailOperation &, const std::optional<MCSItemMail> &) override
    {
        done = true;
    }
    void directItemMailOperationDidFailWithError(MCSDirectItemMailOperation &, const Error &error) override
    {
        failure = error.debugDescription();
        done = true;
    }
    bool done = false;
    QString failure;
};

QJsonObject fields()
{
    return QJsonObject{{QStringLiteral("destinations"),
                        QJsonArray{QJsonObject{{QStringLiteral("email"), QStringLiteral("hanako@example.com")},
                                               {QStringLiteral("lang"), QStringLiteral("en")}}}},
                       {QStringLiteral("notify"), true},
                       {QStringLiteral("title"), QStringLiteral("Benchmark")}};
}

// One send by the operation, in this (child) process.
int child(quint16 port, const QString &path)
{
    kvt::KVTRestClient client;
    signIn(client, port);
    DirectItemMailServices services;
    services.restClient = &client;
    services.storageType = [] { return QStringLiteral("BLOCK STORAGE"); };
    MCSDirectItemMailManager manager;
    Outcome outcome;
    auto operation = MCSDirectItemMailManager::operationWithDirectItemMail(
        MCSDirectItemMail({QUrl::fromLocalFile(path)}, fields()), services);
    operation->setDelegate(&outcome, &outcome);
    QElapsedTimer timer;
    timer.start();
    manager.addOperation(operation);
    if (!spinUntil([&] { return outcome.done; }, 3600))
        fail(QStringLiteral("the send did not end"));
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!outcome.failure.isEmpty())
        fail(QStringLiteral("the send failed: %1").arg(outcome.failure));
    std::printf("seconds %.6f\n", seconds);
    return 0;
}

ChildRun runChild(quint16 port, const QString &path)
{
    return ferrow::bench::runChild({"--child", QByteArray::number(port), QFile::encodeName(path)});
}

// curl with the bearer in a header file of the user's only, so it never shows in the process
// table.
double runCurl(quint16 port, const QString &path, const QString &token)
{
    QTemporaryFile header;
    if (!header.open())
        fail(QStringLiteral("no header file"));
    header.write("Authorization: Bearer " + token.toUtf8() + "\n");
    header.flush();
    QProcess curl;
    QElapsedTimer timer;
    timer.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sf"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                        QStringLiteral("-H"), QLatin1Char('@') + header.fileName(),
                                        QStringLiteral("-F"), QStringLiteral("destinations[][email]=hanako@example.com"),
                                        QStringLiteral("-F"), QStringLiteral("destinations[][lang]=en"),
                                        QStringLiteral("-F"), QStringLiteral("title=Benchmark"),
                                        QStringLiteral("-F"), QStringLiteral("files[]=@") + path,
                                        QStringLiteral("http://api.localhost:%1/item_mails/direct").arg(port)});
    if (!curl.waitForFinished(-1) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0)
        fail(QStringLiteral("curl failed (%1): %2").arg(curl.exitCode()).arg(QString::fromUtf8(curl.readAllStandardError())));
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--child") == 0) {
        QCoreApplication app(argc, argv);
        return child(quint16(QByteArray(argv[2]).toUInt()), QFile::decodeName(argv[3]));
    }
    QCoreApplication app(argc, argv);
    qint64 sizeMiB = 1024;
    int runs = 3;
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--size-mib"))
            sizeMiB = arguments[i + 1].toLongLong();
        else if (arguments[i] == QLatin1String("--runs"))
            runs = arguments[i + 1].toInt();
    }

    const QString path = benchDir() + QStringLiteral("/direct-item-mail.bin");
    if (QFileInfo(path).size() != sizeMiB * 1024 * 1024) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail(QStringLiteral("cannot write %1").arg(path));
        QByteArray piece(1024 * 1024, Qt::Uninitialized);
        for (qint64 i = 0; i < sizeMiB; ++i) {
            for (int j = 0; j < piece.size(); ++j)
                piece[j] = char((i * 131 + j * 7) & 0xff);
            file.write(piece);
        }
    }

    LocalService service;
    kvt::KVTRestClient client;
    signIn(client, service.port());
    const QString token = client.credential()->accessToken().value_or(QString());

    const double megabytes = sizeMiB * 1024.0 * 1024.0 / 1e6;
    double bestCurl = 1e18, bestOurs = 1e18, peakMiB = 0;
    // The two take turns going first, and each keeps its best run: other work on the machine
    // only ever adds to a run, and one pair of single runs differs by a fifth or more on a busy
    // machine, either way.
    for (int run = 0; run < runs; ++run) {
        const auto curlRun = [&] { bestCurl = std::min(bestCurl, runCurl(service.port(), path, token)); };
        if (run % 2 == 0)
            curlRun();
        const ChildRun ours = runChild(service.port(), path);
        bestOurs = std::min(bestOurs, ours.seconds);
        peakMiB = std::max(peakMiB, ours.peakMiB);
        if (run % 2 != 0)
            curlRun();
    }
    const double yardstick = megabytes / bestCurl, ours = megabytes / bestOurs;
    std::printf("figure direct-item-mail-%lldMiB-vs-curl: ours %.1f MB/s, yardstick %.1f MB/s, ratio %.2f, target >=0.8\n",
                static_cast<long long>(sizeMiB), ours, yardstick, ours / yardstick);
    std::printf("figure direct-item-mail-%lldMiB-peak-rss: ours %.1f MiB, target <=%.0f\n", static_cast<long long>(sizeMiB),
                peakMiB, PeakLimitMiB);
    return peakMiB > PeakLimitMiB ? 1 : 0;
}
