// A folder download of 1,000 files of 16 KiB in 20 folders, against the local service run as a
// process of its own:
//  - its Running state (the steps) against the same 1,000 file jobs run back to back, one
//    after the other, in the same run: the steps should cost little beyond the file jobs;
//  - its preparation (the listing of 21 folders) against the plainest loop of the same pace:
//    on the main thread, a 0.3 s timer and then the folder's listing request, folder after
//    folder, in the same run. The preparation should take no time of its own beyond the pauses
//    and the requests; the 1 % allowed is the wake-up jitter of timers and threads on a busy
//    machine (a few milliseconds over 21 pauses), which falls on either side.
// Each kind runs --runs times (3), interleaved, after one run that warms the service up; the best
// run of each counts.
//
//   build/bench/transfer/folder_download_benchmark [--runs N]

#include "downloader/model/job/DownloadServices.h"
#include "downloader/model/job/FileDownloadJob.h"
#include "downloader/model/job/FolderDownloadJob.h"

#include "BenchmarkSupport.h"

#include "FerrowRestClient.h"
#include "KVTRestClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonValue>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <optional>

namespace {

using namespace ferrow;
using namespace ferrow::bench;

const QString FolderID = QStringLiteral("9200");
const QString FolderName = QStringLiteral("Benchmark Folder");
constexpr int Folders = 20;
constexpr int FilesPerFolder = 50;
constexpr int FileSize = 16 * 1024;

QString freshDestination()
{
    const QString destination = benchDir() + QStringLiteral("/folder-download-destination");
    QDir(destination).removeRecursively();
    QDir().mkpath(destination);
    return destination;
}

// Runs the event loop until the job reports `state`.
void waitFor(DownloadJob &job, DownloadJobState state)
{
    QEventLoop loop;
    QObject::connect(&job, &DownloadJob::stateChanged, &loop, [&](DownloadJobState reported) {
        if (reported == state)
            loop.quit();
    }, Qt::QueuedConnection);
    if (job.state() != state)
        loop.exec();
}

struct FolderRun
{
    double preparing = 0;
    double running = 0;
};

FolderRun runFolderJob(const DownloadServices &services)
{
    const QString destination = freshDestination();
    const auto job = FolderDownloadJob::create(FolderID, FolderName, QUrl::fromLocalFile(destination), services);
    QElapsedTimer timer;
    std::atomic<qint64> preparingAt{0}, runningAt{0}, completedAt{0};
    // Stamped on the worker, as the states change.
    QObject::connect(job.get(), &DownloadJob::stateChanged, job.get(), [&](DownloadJobState state) {
        const qint64 now = timer.nsecsElapsed();
        if (state == DownloadJobState::preparing)
            preparingAt = now;
        else if (state == DownloadJobState::running)
            runningAt = now;
        else if (state == DownloadJobState::completed)
            completedAt = now;
    }, Qt::DirectConnection);
    timer.start();
    job->resume();
    waitFor(*job, DownloadJobState::completed);
    if (job->error())
        fail(QStringLiteral("the folder download failed: %1").arg(job->error()->debugDescription()));
    if (job->totalCount() != 1 + Folders + Folders * FilesPerFolder || job->totalBytesWritten() != qint64(Folders) * FilesPerFolder * FileSize)
        fail(QStringLiteral("the folder download is incomplete"));
    return {(runningAt - preparingAt) / 1e9, (completedAt - runningAt) / 1e9};
}

// The same files, each by a file job of its own, one after the other.
double runFileJobs(const DownloadServices &services)
{
    const QString destination = freshDestination();
    QElapsedTimer timer;
    timer.start();
    for (int f = 1; f <= Folders; ++f) {
        const QString folder = QStringLiteral("%1/%2/Batch %3").arg(destination, FolderName).arg(f, 2, 10, QLatin1Char('0'));
        QDir().mkpath(folder);
        for (int n = 1; n <= FilesPerFolder; ++n) {
            const QString id = QStringLiteral("%1-%2-%3").arg(FolderID).arg(f, 2, 10, QLatin1Char('0')).arg(n, 3, 10, QLatin1Char('0'));
            const auto job = FileDownloadJob::create(id, QStringLiteral("item-%1.txt").arg(n, 3, 10, QLatin1Char('0')),
                                                     QUrl::fromLocalFile(folder), services);
            job->setIsPartOfFolderDownload(true);
            job->resume();
            waitFor(*job, DownloadJobState::completed);
            if (job->error())
                fail(QStringLiteral("a file download failed: %1").arg(job->error()->debugDescription()));
        }
    }
    return timer.nsecsElapsed() / 1e9;
}

// Per folder a pause of 0.3 s and its listing request, one after the other.
double pacedListingSeconds(kvt::KVTRestClient &client)
{
    QStringList folders{FolderID};
    for (int f = 1; f <= Folders; ++f)
        folders << QStringLiteral("%1-%2").arg(FolderID).arg(f, 2, 10, QLatin1Char('0'));
    QElapsedTimer timer;
    timer.start();
    for (const QString &id : std::as_const(folders)) {
        QEventLoop pause;
        QTimer::singleShot(FolderDownloadJob::RequestPause, Qt::PreciseTimer, &pause, &QEventLoop::quit);
        pause.exec();
        QEventLoop loop;
        bool answered = false;
        client.itemWithIDIsFolder(id, true, {}, {}, [&](const QJsonValue &) { answered = true; loop.quit(); },
                                  [&](const Error &error) { fail(error.debugDescription()); });
        if (!answered)
            loop.exec();
    }
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (qstrcmp(argv[i], "--runs") == 0)
            runs = QByteArray(argv[i + 1]).toInt();
    }
    if (runs <= 0)
        fail(QStringLiteral("usage: folder_download_benchmark [--runs N]"));

    LocalService service({QStringLiteral("--load"), writeGeneratedFolder(QStringLiteral("folder-download-benchmark.json"), FolderID,
                                                                         FolderName, Folders, FilesPerFolder, FileSize)});
    kvt::KVTRestClient client;
    signIn(client, service.port());
    kvt::FerrowRestClient callbacks(client);
    DownloadServices services;
    services.restClient = &callbacks;
    services.apiClient = &client;
    services.partialFilesFolder = benchDir() + QStringLiteral("/folder-download-partials");
    DownloadServices::emptyPartialFilesFolder(services.partialFilesFolder);

    // The service makes the files' content and hashes at their first reading.
    runFolderJob(services);

    double bestRunning = 1e18, bestFileJobs = 1e18, bestPreparing = 1e18, bestPaced = 1e18;
    for (int run = 0; run < runs; ++run) {
        bestFileJobs = std::min(bestFileJobs, runFileJobs(services));
        const FolderRun folder = runFolderJob(services);
        bestRunning = std::min(bestRunning, folder.running);
        bestPreparing = std::min(bestPreparing, folder.preparing);
        bestPaced = std::min(bestPaced, pacedListingSeconds(client));
    }
    QDir(benchDir() + QStringLiteral("/folder-download-destination")).removeRecursively();
    QDir(services.partialFilesFolder).removeRecursively();

    const int files = Folders * FilesPerFolder;
    const double ours = files / bestRunning, yardstick = files / bestFileJobs;
    std::printf("figure folder-download-%dx16KiB-running-vs-file-jobs: ours %.1f files/s, yardstick %.1f files/s, ratio %.2f, target >=0.8\n",
                files, ours, yardstick, ours / yardstick);
    const int listedFolders = 1 + Folders;
    std::printf("figure folder-download-%d-folders-preparing-vs-pause-and-request: ours %.3f s, yardstick %.3f s, ratio %.3f, target <=1.01\n",
                listedFolders, bestPreparing, bestPaced, bestPreparing / bestPaced);
    return 0;
}
