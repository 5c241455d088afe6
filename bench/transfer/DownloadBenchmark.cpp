// Download speed and memory of a file download job, against the local service run as a process
// of its own, on one large file (1 GiB unless --size-mib says otherwise):
//  - the job, SHA-1 check included, against `curl -o` followed by `sha1sum` of the same URL;
//  - the job's peak resident memory (a process of its own per run, measured by the kernel);
//  - the job with the download list open (offscreen) against the job alone.
// Each kind runs --runs times (5), interleaved, after a sync; the best run of each counts.
//
//   build/bench/transfer/download_benchmark   (the file lives in $FERROW_BENCH_DIR or ./bench-data)

#include "downloader/controller/DownloadList.h"
#include "downloader/ui/DownloadListWindowController.h"
#include "downloader/model/job/DownloadServices.h"
#include "downloader/model/job/FileDownloadJob.h"

#include "BenchmarkSupport.h"

#include "FerrowRestClient.h"
#include "KVTRestClient.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <optional>

#include <unistd.h>

namespace {

using namespace ferrow;
using namespace ferrow::bench;

const QString FileID = QStringLiteral("9100");
const QString FileName = QStringLiteral("benchmark.bin");

// A copy of the demo data with one large file more, made once per size.
QString prepareDemo(qint64 sizeMiB, QByteArray *sha1)
{
    const QString demo = benchDir() + QStringLiteral("/download-demo");
    const QString source = QStringLiteral(FERROW_DEV_SERVICE_DEMO_DIR);
    QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = demo + QLatin1Char('/') + QDir(source).relativeFilePath(path);
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::remove(target);
        QFile::copy(path, target);
    }
    const QJsonObject item{{QStringLiteral("id"), FileID}, {QStringLiteral("type"), QStringLiteral("file")},
                           {QStringLiteral("name"), FileName}, {QStringLiteral("parent"), QStringLiteral("100")},
                           {QStringLiteral("content"), QStringLiteral("files/") + FileName},
                           {QStringLiteral("uploader"), QStringLiteral("demo")}};
    QFile document(demo + QStringLiteral("/zz-benchmark.json"));
    if (!document.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write %1").arg(document.fileName()));
    document.write(QJsonDocument(QJsonObject{{QStringLiteral("items"), QJsonArray{item}}}).toJson());
    document.close();

    const QString large = demo + QStringLiteral("/files/") + FileName;
    const qint64 size = sizeMiB * 1024 * 1024;
    if (QFileInfo(large).size() != size) {
        QFile file(large);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail(QStringLiteral("cannot write %1").arg(large));
        QByteArray block(8 * 1024 * 1024, Qt::Uninitialized);
        for (qint64 written = 0; written < size; written += block.size()) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            file.write(block.constData(), std::min<qint64>(block.size(), size - written));
        }
    }
    QFile file(large);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        fail(QStringLiteral("cannot read %1").arg(large));
    *sha1 = hash.result().toHex();
    return demo;
}

// A run in a process of its own: "job" or "list". Prints the seconds the job took.
int child(const QString &mode, quint16 port, const QString &destination)
{
    kvt::KVTRestClient client;
    signIn(client, port);
    kvt::FerrowRestClient callbacks(client);
    DownloadServices services;
    services.restClient = &callbacks;
    services.partialFilesFolder = destination + QStringLiteral("/.partials");
    const auto job = FileDownloadJob::create(FileID, FileName, QUrl::fromLocalFile(destination), services);

    DownloadQueue queue;
    DownloadList list(queue, [](const UserNotification &) {}, [](const DownloadList::Alert &, std::function<void()> dismissed) {
        dismissed();
    });
    std::unique_ptr<DownloadListWindowController> window;
    if (mode == QLatin1String("list")) {
        window = std::make_unique<DownloadListWindowController>(list);
        window->showWindow();
        // The list is open before the clock starts: its first drawing is not the job's.
        if (!spinUntil([&] { return window->window()->windowHandle() && window->window()->windowHandle()->isExposed(); }, 30))
            fail(QStringLiteral("the list window did not show"));
        QCoreApplication::processEvents();
    }
    QElapsedTimer timer;
    timer.start();
    if (window)
        list.registerJob(job);
    else
        job->resume();
    if (!spinUntil([&] { return job->state() == DownloadJobState::completed; }, 3600))
        fail(QStringLiteral("the download did not end"));
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (job->error())
        fail(QStringLiteral("the download failed: %1").arg(job->error()->debugDescription()));
    std::printf("seconds %.6f\n", seconds);
    return 0;
}

// Runs this program as a child in `mode`; its time and its peak resident memory.
ChildRun runChild(const QString &mode, quint16 port, const QString &destination)
{
    return ferrow::bench::runChild({"--child", mode.toLatin1(), QByteArray::number(port), QFile::encodeName(destination)});
}

double seconds(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e9;
}

void runTool(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        fail(QStringLiteral("%1 failed: %2").arg(program, QString::fromUtf8(process.readAllStandardError())));
    if (output)
        *output = process.readAllStandardOutput();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && qstrcmp(argv[1], "--child") == 0) {
        const QString mode = QString::fromLatin1(argv[2]);
        if (mode == QLatin1String("list")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            QApplication app(argc, argv);
            return child(mode, quint16(QByteArray(argv[3]).toUInt()), QFile::decodeName(argv[4]));
        }
        QCoreApplication app(argc, argv);
        return child(mode, quint16(QByteArray(argv[3]).toUInt()), QFile::decodeName(argv[4]));
    }

    QCoreApplication app(argc, argv);
    qint64 sizeMiB = 1024;
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (qstrcmp(argv[i], "--size-mib") == 0)
            sizeMiB = QByteArray(argv[i + 1]).toLongLong();
        else if (qstrcmp(argv[i], "--runs") == 0)
            runs = QByteArray(argv[i + 1]).toInt();
    }
    if (sizeMiB <= 0 || runs <= 0)
        fail(QStringLiteral("usage: download_benchmark [--size-mib N] [--runs N]"));

    QByteArray expectedSha1;
    const QString demo = prepareDemo(sizeMiB, &expectedSha1);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FERROW_DEV_SERVICE_DEMO_DIR"), demo);
    LocalService service({}, environment);

    kvt::KVTRestClient client;
    signIn(client, service.port());
    kvt::FerrowRestClient callbacks(client);
    // The service knows its files' hashes in advance; here it works each out once, now.
    std::optional<QString> hash;
    callbacks.hash(FileID, [&](const QString &h) { hash = h; }, [](const Error &error) { fail(error.debugDescription()); });
    spinUntil([&] { return hash.has_value(); }, 600);
    if (!hash || hash->toLatin1() != expectedSha1)
        fail(QStringLiteral("the service's hash differs from the file's"));

    const double megabytes = sizeMiB * 1024.0 * 1024.0 / 1e6;
    double bestTools = 1e18, bestJob = 1e18, bestList = 1e18, peakMiB = 0;
    for (int run = 0; run < runs; ++run) {
        const QString destination = benchDir() + QStringLiteral("/download-destination");
        QDir(destination).removeRecursively();
        QDir().mkpath(destination);

        std::optional<QUrl> url;
        callbacks.downloadURL(FileID, [&](const QUrl &u) { url = u; }, [](const Error &error) { fail(error.debugDescription()); });
        spinUntil([&] { return url.has_value(); }, 60);
        const QString copy = destination + QStringLiteral("/curl.bin");
        QByteArray digest;
        ::sync();
        bestTools = std::min(bestTools, seconds([&] {
            runTool(QStringLiteral("curl"), {QStringLiteral("-sf"), QStringLiteral("-o"), copy, url->toString()});
            runTool(QStringLiteral("sha1sum"), {copy}, &digest);
        }));
        if (!digest.startsWith(expectedSha1))
            fail(QStringLiteral("curl's copy differs"));
        QFile::remove(copy);

        // The job alone and with the list take turns going first, and each starts with nothing
        // of earlier runs (or of other programs) left to write out, which else decides its time.
        const auto runMode = [&](const QString &mode) {
            ::sync();
            const ChildRun result = runChild(mode, service.port(), destination);
            QFile::remove(destination + QLatin1Char('/') + FileName);
            return result;
        };
        ChildRun job, list;
        if (run % 2 == 0) {
            job = runMode(QStringLiteral("job"));
            list = runMode(QStringLiteral("list"));
        } else {
            list = runMode(QStringLiteral("list"));
            job = runMode(QStringLiteral("job"));
        }
        bestJob = std::min(bestJob, job.seconds);
        peakMiB = std::max(peakMiB, job.peakMiB);
        bestList = std::min(bestList, list.seconds);
        QDir(destination).removeRecursively();
    }

    const double tools = megabytes / bestTools, ours = megabytes / bestJob, withList = megabytes / bestList;
    std::printf("figure download-%lldMiB-job-vs-curl-and-sha1sum: ours %.1f MB/s, yardstick %.1f MB/s, ratio %.2f, target >=0.8\n",
                static_cast<long long>(sizeMiB), ours, tools, ours / tools);
    std::printf("figure download-%lldMiB-job-peak-rss: ours %.1f MiB, target <=64\n", static_cast<long long>(sizeMiB), peakMiB);
    std::printf("figure download-%lldMiB-list-open-vs-job-alone: ours %.1f MB/s, yardstick %.1f MB/s, ratio %.2f, target >=0.95\n",
                static_cast<long long>(sizeMiB), withList, ours, withList / ours);
    return 0;
}
