// A folder upload and a folder download of 200 files of 4 KiB (4 folders of 50) with the local
// service MS milliseconds away (20 by default), each against one curl process making the same
// requests one after another on one kept-alive connection, at the same latency, in the same run.
//
// The service runs in this process, so that its request log gives the requests our flow made:
// the yardstick replays them as the log has them (method, target, headers, a body of the same
// size) from one curl config of `next` entries. A replayed request may be answered with a refusal
// (an upload session the flow already completed, a body only as long as the original): every
// answer waits out the same latency, and at 4 KiB a request's cost is its round trip.
//
// The folder download's Preparing pauses 0.3 s before each folder's listing (the job paces itself
// toward the service); curl does not, and the figure includes those pauses (printed apart).
// Each run (--runs, 3) uploads, replays the upload, downloads and replays the download, after
// one download without latency that warms the service up; the best time of each counts. The
// replay's config holds the bearer token of the in-process service and goes with the scratch
// folder.
//
//   build/bench/transfer/folder_latency_benchmark [--latency MS] [--runs N]

#include "downloader/model/job/DownloadServices.h"
#include "downloader/model/job/FolderDownloadJob.h"
#include "transfer/upload/job/FolderUploadJob.h"

#include "TransferBenchmarkSupport.h"

#include "FerrowRestClient.h"
#include "KVTRestClient.h"
#include "ScopedDevService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>

namespace {

using namespace ferrow;
using namespace ferrow::bench;

const QString FolderID = QStringLiteral("9300");
const QString FolderName = QStringLiteral("Latency Folder");
constexpr int Folders = 4;
constexpr int FilesPerFolder = 50;
constexpr int FileSize = 4 * 1024;
constexpr int Files = Folders * FilesPerFolder;

QString scratch(const QString &name)
{
    const QString path = benchDir() + QStringLiteral("/folder-latency/") + name;
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

// The local folder the upload sends: random bytes, made once per run of the program.
QString uploadTree()
{
    const QString root = scratch(QStringLiteral("upload"));
    std::vector<quint32> bytes(FileSize / sizeof(quint32));
    for (int f = 1; f <= Folders; ++f) {
        const QString folder = QStringLiteral("%1/folder-%2").arg(root).arg(f, 2, 10, QLatin1Char('0'));
        QDir().mkpath(folder);
        for (int n = 1; n <= FilesPerFolder; ++n) {
            QFile file(QStringLiteral("%1/file-%2.bin").arg(folder).arg(n, 3, 10, QLatin1Char('0')));
            if (!file.open(QIODevice::WriteOnly))
                fail(file.errorString());
            QRandomGenerator::global()->fillRange(bytes.data(), qsizetype(bytes.size()));
            file.write(reinterpret_cast<const char *>(bytes.data()), FileSize);
        }
    }
    return root;
}

// Runs the event loop until `done` answers true after one of `sender`'s state changes.
template<typename Sender, typename Signal>
void waitForState(Sender *sender, Signal signal, const std::function<bool()> &done)
{
    QEventLoop loop;
    QObject::connect(sender, signal, &loop, [&] {
        if (done())
            loop.quit();
    }, Qt::QueuedConnection);
    if (!done())
        loop.exec();
}

struct DownloadRun
{
    double seconds = 0;
    double preparing = 0; // of which Preparing (the listings and their pauses)
};

DownloadRun downloadFolder(const DownloadServices &services)
{
    const auto job = FolderDownloadJob::create(FolderID, FolderName, QUrl::fromLocalFile(scratch(QStringLiteral("download"))), services);
    std::atomic<qint64> runningAt{0};
    QElapsedTimer timer;
    QObject::connect(job.get(), &DownloadJob::stateChanged, job.get(), [&](DownloadJobState state) {
        if (state == DownloadJobState::running)
            runningAt = timer.nsecsElapsed();
    }, Qt::DirectConnection);
    timer.start();
    job->resume();
    waitForState(job.get(), &DownloadJob::stateChanged, [&] { return job->state() == DownloadJobState::completed; });
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (job->error())
        fail(QStringLiteral("the folder download failed: %1").arg(job->error()->debugDescription()));
    if (job->totalBytesWritten() != qint64(Files) * FileSize)
        fail(QStringLiteral("the folder download is incomplete"));
    return {seconds, runningAt / 1e9};
}

QString makeRemoteFolder(kvt::FerrowRestClient &callbacks, const QString &parentID, const QString &name)
{
    std::optional<QString> id;
    QEventLoop loop;
    callbacks.createFolder(parentID, name, [&](const QString &folderID) { id = folderID; loop.quit(); },
                           [&](const Error &error) { fail(QStringLiteral("folder: ") + error.debugDescription()); });
    if (!id)
        loop.exec();
    return *id;
}

// Uploads the tree into a fresh remote folder (made before the clock starts).
double uploadFolder(dev::RequestLog &log, kvt::KVTRestClient &client, kvt::FerrowRestClient &callbacks, const QString &root)
{
    const QString name = QStringLiteral("upload-%1").arg(QRandomGenerator::global()->generate());
    const QString top = makeRemoteFolder(callbacks, QStringLiteral("0"), name);
    FolderUploadJob::Options options;
    options.client = &callbacks;
    options.restClient = &client;
    const auto job = FolderUploadJob::create(top, root, name, options);
    log.clear();
    QElapsedTimer timer;
    timer.start();
    job->resume();
    waitForState(job.get(), &TransferJob::stateChanged, [&] { return job->isTerminated(); });
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (const auto error = job->error())
        fail(QStringLiteral("the folder upload failed: %1").arg(error->debugDescription()));
    return seconds;
}

// A value for a curl config file: quoted, its backslashes and quotes escaped.
QByteArray quoted(const QByteArray &value)
{
    QByteArray escaped = value;
    escaped.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + escaped + '"';
}

bool isFramingHeader(const QByteArray &name)
{
    for (const char *framing : {"content-length", "connection", "transfer-encoding", "keep-alive"}) {
        if (name.compare(framing, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

struct Replay
{
    QString config;
    int requests = 0;
};

// One curl config that makes the logged requests again, in their order, on 127.0.0.1:port.
Replay replayOf(const std::vector<dev::LoggedRequest> &requests, quint16 port, const QString &folder)
{
    QByteArray config;
    int n = 0;
    for (const dev::LoggedRequest &request : requests) {
        if (n > 0)
            config += "next\n";
        config += "url = " + quoted("http://127.0.0.1:" + QByteArray::number(port) + request.target) + '\n';
        config += "request = " + quoted(request.method.toLatin1()) + "\ngloboff\npath-as-is\nsilent\noutput = \"/dev/null\"\n";
        bool expects = false;
        for (const auto &[name, value] : request.headers) {
            if (isFramingHeader(name))
                continue;
            expects = expects || name.compare("expect", Qt::CaseInsensitive) == 0;
            config += "header = " + quoted(name + ": " + value) + '\n';
        }
        if (!expects)
            config += "header = \"Expect:\"\n"; // curl asks first for larger bodies; our flow did not
        if (request.bodySize > 0) {
            // The body as logged, or (streamed, or a form) one of the same size.
            const QString path = QStringLiteral("%1/body-%2").arg(folder).arg(n);
            QFile body(path);
            if (!body.open(QIODevice::WriteOnly))
                fail(body.errorString());
            body.write(request.body.size() == request.bodySize ? request.body : QByteArray(request.bodySize, 'x'));
            config += "data-binary = " + quoted('@' + QFile::encodeName(path)) + '\n';
        }
        ++n;
    }
    const QString path = folder + QStringLiteral("/requests.curl");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(file.errorString());
    file.write(config);
    return {path, n};
}

// The replay's time; curl starts before the clock, as the service was running for ours.
double runReplay(const Replay &replay)
{
    QProcess curl;
    QElapsedTimer timer;
    timer.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("--config"), replay.config});
    if (!curl.waitForFinished(600000) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0)
        fail(QStringLiteral("curl failed: %1").arg(QString::fromUtf8(curl.readAllStandardError())));
    return timer.nsecsElapsed() / 1e9;
}

int refusals(const dev::RequestLog &log)
{
    const auto entries = log.entries();
    return int(std::count_if(entries.begin(), entries.end(), [](const dev::LoggedRequest &r) { return r.status < 200 || r.status > 299; }));
}

// The mean time from one request's arrival to the next one's, by the kinds of the two (method
// and path): where a flow spends time beyond its answers.
void printGaps(const char *flow, const std::vector<dev::LoggedRequest> &requests)
{
    std::map<QString, std::pair<qint64, int>> gaps;
    // Identifiers, keys and tokens (segments of three or more characters with a digit) as "*".
    const auto kind = [](const dev::LoggedRequest &request) {
        QStringList segments = request.path.split(QLatin1Char('/'));
        for (QString &segment : segments) {
            if (segment.size() > 2 && std::any_of(segment.begin(), segment.end(), [](QChar c) { return c.isDigit(); }))
                segment = QStringLiteral("*");
        }
        return request.method + QLatin1Char(' ') + segments.join(QLatin1Char('/'));
    };
    for (size_t i = 1; i < requests.size(); ++i) {
        auto &[total, count] = gaps[kind(requests[i - 1]) + QStringLiteral(" -> ") + kind(requests[i])];
        total += requests[i - 1].time.msecsTo(requests[i].time);
        ++count;
    }
    for (const auto &[kinds, gap] : gaps)
        std::printf("  %s: %s: %d times, %.1f ms on average\n", flow, qPrintable(kinds), gap.second, double(gap.first) / gap.second);
}

void figure(const char *name, double ours, double yardstick)
{
    std::printf("figure %s: ours %.3f s, yardstick %.3f s, ratio %.2f, target <=1.0\n", name, ours, yardstick, ours / yardstick);
}

} // namespace

int main(int argc, char **argv)
{
    // The service in this process loads the demo data of the source tree, unless told otherwise.
    if (!qEnvironmentVariableIsSet("FERROW_DEV_SERVICE_DEMO_DIR"))
        qputenv("FERROW_DEV_SERVICE_DEMO_DIR", FERROW_DEV_SERVICE_DEMO_DIR);
    QCoreApplication app(argc, argv);
    int runs = 3, latency = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (qstrcmp(argv[i], "--runs") == 0)
            runs = QByteArray(argv[i + 1]).toInt();
        else if (qstrcmp(argv[i], "--latency") == 0)
            latency = QByteArray(argv[i + 1]).toInt();
    }
    if (runs <= 0 || latency < 0)
        fail(QStringLiteral("usage: folder_latency_benchmark [--latency MS] [--runs N]"));

    // The remote folder the download fetches: generated by the service.
    const QString recipe = writeGeneratedFolder(QStringLiteral("folder-latency-download.json"), FolderID, FolderName, Folders,
                                                FilesPerFolder, FileSize);
    dev::ScopedDevService::Options serviceOptions;
    serviceOptions.beforeStart = [&](dev::DevService &service) {
        QString error;
        if (!service.loadData(recipe, &error))
            fail(error);
    };
    dev::ScopedDevService service(serviceOptions);
    kvt::KVTRestClient client;
    signIn(client, service.port());
    kvt::FerrowRestClient callbacks(client);
    DownloadServices services;
    services.restClient = &callbacks;
    services.apiClient = &client;
    services.partialFilesFolder = scratch(QStringLiteral("partials"));
    const QString tree = uploadTree();

    // Warm-up without latency: the service makes the files' content and hashes at their first
    // reading.
    downloadFolder(services);
    service.service().setLatency(std::chrono::milliseconds(latency));

    dev::RequestLog &log = service.log();
    double bestUpload = 1e18, bestUploadCurl = 1e18, bestDownload = 1e18, bestDownloadCurl = 1e18, preparing = 0;
    for (int run = 0; run < runs; ++run) {
        const double upload = uploadFolder(log, client, callbacks, tree);
        const std::vector<dev::LoggedRequest> uploaded = log.entries();
        const Replay uploadReplay = replayOf(uploaded, service.port(), scratch(QStringLiteral("upload-replay")));
        log.clear();
        const double uploadCurl = runReplay(uploadReplay);
        const int uploadRefused = refusals(log);

        log.clear();
        const DownloadRun download = downloadFolder(services);
        const std::vector<dev::LoggedRequest> downloaded = log.entries();
        const Replay downloadReplay = replayOf(downloaded, service.port(), scratch(QStringLiteral("download-replay")));
        log.clear();
        const double downloadCurl = runReplay(downloadReplay);
        const int downloadRefused = refusals(log);

        std::printf("run %d: upload %.3f s, curl %.3f s (%d requests, %d refused in the replay); "
                    "download %.3f s (preparing %.3f s), curl %.3f s (%d requests, %d refused in the replay)\n",
                    run + 1, upload, uploadCurl, uploadReplay.requests, uploadRefused, download.seconds, download.preparing,
                    downloadCurl, downloadReplay.requests, downloadRefused);
        printGaps("upload", uploaded);
        printGaps("download", downloaded);
        std::fflush(stdout);
        bestUpload = std::min(bestUpload, upload);
        bestUploadCurl = std::min(bestUploadCurl, uploadCurl);
        if (download.seconds < bestDownload)
            preparing = download.preparing;
        bestDownload = std::min(bestDownload, download.seconds);
        bestDownloadCurl = std::min(bestDownloadCurl, downloadCurl);
    }
    QDir(benchDir() + QStringLiteral("/folder-latency")).removeRecursively();

    std::printf("download preparing (%d listings, each after a pause of %.1f s): %.3f s of the best run\n", 1 + Folders,
                FolderDownloadJob::RequestPause.count() / 1000.0, preparing);
    char name[128];
    std::snprintf(name, sizeof name, "folder-upload-%d-small-files-at-%dms-vs-curl", Files, latency);
    figure(name, bestUpload, bestUploadCurl);
    std::snprintf(name, sizeof name, "folder-download-%d-small-files-at-%dms-vs-curl", Files, latency);
    figure(name, bestDownload, bestDownloadCurl);
    return 0;
}
