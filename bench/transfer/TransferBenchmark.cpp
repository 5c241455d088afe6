// Upload speed and memory of a file upload job, against the usual tools on the same file and
// the same local service (run as its own process), in the same run:
//   - the job (300 MiB parts: MD5 pass, presign, PUT, completion) against `openssl md5` plus
//     `curl -T` of the whole file to one presigned part URL;
//   - the peak memory of the uploading process;
//   - the job with the transfer list open (offscreen) against the headless job;
//   - a folder upload job of 1,000 files of 16 KiB in 20 folders against the same 1,000 file
//     jobs run back to back without it (--folders-only measures this alone, --file-only all but
//     this).
// Each measurement is the best of five (the machine may be busy with other work); the figures
// come last, one line each.

#include "transfer/upload/job/FileUploadJob.h"
#include "transfer/upload/job/FolderUploadJob.h"
#include "transfer/upload/queue/UploadJobQueue.h"
#include "transfer/ui/TransferListWindowController.h"

#include "FerrowRestClient.h"
#include "KVTOAuthCredential.h"
#include "KVTRestClient.h"
#include "KVTRestClientSettings.h"
#include "BenchmarkSupport.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <cstdio>
#include <unistd.h>
#include <optional>

using namespace ferrow;
using bench::benchDir;
using bench::fail;
using bench::makeRemoteFolder;

namespace {

// With 300 MiB parts, 1024 MiB goes up as three full parts and one of 124 MiB, so a run covers
// both a full and a short part.
constexpr qint64 FileSize = qint64(1) << 30;
constexpr int Rounds = 5;
constexpr int TreeFolders = 20;
constexpr int TreeFiles = 1000;
// A multiple of 4, because the bytes are filled as 32-bit words: 16384 / 4 = 4096 words.
constexpr qint64 TreeFileSize = 16 * 1024;

// The standard output of a child is what its parent parses, word by word, so a child prints its
// one result line here and sends other output to the standard error. The flush lets a line through
// at once when the output is a pipe.
void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", qUtf8Printable(line));
    std::fflush(stdout);
}

// 1 GiB of random bytes, made once and kept.
QString fixture()
{
    const QString path = benchDir() + QStringLiteral("/upload-1GiB.bin");
    // A missing file has size 0 here, so a missing file and one cut short by a broken run are both
    // written anew.
    if (QFileInfo(path).size() == FileSize)
        return path;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(file.errorString());
    // 2^20 words of 4 bytes are 4 MiB, so 256 writes make exactly 1 GiB. FileSize has to stay a
    // multiple of the chunk: otherwise the last write overshoots and the size check above would
    // remake the file on every run.
    std::vector<quint32> chunk(1 << 20);
    for (qint64 written = 0; written < FileSize; written += qint64(chunk.size() * sizeof(quint32))) {
        QRandomGenerator::global()->fillRange(chunk.data(), qsizetype(chunk.size()));
        file.write(reinterpret_cast<const char *>(chunk.data()), qint64(chunk.size() * sizeof(quint32)));
    }
    return path;
}

// 1,000 files of 16 KiB of random bytes in 20 folders, made once and kept.
QString treeFixture()
{
    const QString root = benchDir() + QStringLiteral("/folder-1000");
    const QString done = root + QStringLiteral(".complete");
    // The marker alone decides on reuse, and its name says nothing of the counts or sizes; after a
    // change to the tree constants, delete it to have the tree rebuilt.
    if (QFileInfo::exists(done))
        return root;
    // Without a marker, whatever is there may be half of an earlier attempt; it goes first so that
    // no stray file is uploaded and counted.
    QDir(root).removeRecursively();
    QByteArray bytes(TreeFileSize, Qt::Uninitialized);
    for (int i = 0; i < TreeFiles; ++i) {
        // The remainder spreads the files evenly, 50 to a folder: file 23 becomes
        // folder-03/file-0023.bin. uploadTree() builds the same two-digit folder names, so the two
        // patterns must change together.
        const QString folder = root + QStringLiteral("/folder-%1").arg(i % TreeFolders, 2, 10, QLatin1Char('0'));
        QDir().mkpath(folder);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        QFile file(folder + QStringLiteral("/file-%1.bin").arg(i, 4, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            fail(file.errorString());
    }
    // Beside the tree, not in it: everything in the tree is uploaded.
    QFile marker(done);
    // Created last, so a run that stops midway leaves no marker and the next one starts the tree
    // over.
    if (!marker.open(QIODevice::WriteOnly))
        fail(marker.errorString());
    return root;
}

QJsonObject demoAccounts()
{
    QFile file(QStringLiteral(FERROW_DEV_SERVICE_DEMO_DIR "/accounts.json"));
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("no demo accounts"));
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Takes the field from the first entry of the named array. A missing array, entry or field gives
// an empty string rather than a failure, as Qt's JSON values pass "undefined" along.
QString demo(const char *array, const char *field)
{
    return demoAccounts().value(QLatin1String(array)).toArray().at(0).toObject().value(QLatin1String(field)).toString();
}

// Waits for the reply; its status and body.
std::pair<int, QByteArray> finish(QNetworkReply *reply)
{
    // Turns the asynchronous reply into a blocking call with a loop of its own. The finished check
    // is needed because a reply that is already done sends no further signal, and the loop would
    // then wait for ever. Without an HTTP answer the status is 0, which callers treat as a
    // failure.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    // Deletion waits for a later turn of the event loop, so the reply can still be read on the
    // next line.
    reply->deleteLater();
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

// --- the uploading process

kvt::KVTRestClient &signedInClient(quint16 port, const QString &token)
{
    // One client per process, handed out by reference: a second call would change the settings and
    // credential of the client already in use.
    static kvt::KVTRestClient client;
    client.setSettings(kvt::KVTRestClientSettings(QStringLiteral("http"), QStringLiteral("localhost:%1").arg(port),
                                                  demo("clients", "client_id"), demo("clients", "client_secret")));
    // The expiry of one hour is set here and not taken from the service, since the parent passes
    // on the token alone.
    client.setCredential(kvt::KVTOAuthCredential(token, QStringLiteral("bearer"), QString(),
                                                 QDateTime::currentDateTimeUtc().addSecs(3600), demo("users", "login")));
    return client;
}

// Uploads the file once and reports the time and the peak memory of this process.
int upload(const QString &path, quint16 port, const QString &token, bool window)
{
    // The job gets a bare pointer to this object through the options, so it has to outlive the
    // job's work; it stays in scope until the function returns.
    kvt::FerrowRestClient callbacks(signedInClient(port, token));
    FileUploadJob::Options options;
    options.client = &callbacks;
    auto job = FileUploadJob::create(File::create(path), QStringLiteral("01"), nullptr, options);
    if (!job)
        fail(QStringLiteral("no job"));
    if (window) {
        // The list is open and drawn before the upload starts: what is timed is the upload beside
        // it, not the making of the window.
        TransferListWindowController::shared().setBehavior(TransferBehavior::upload);
        TransferListWindowController::shared().showWindow();
        QEventLoop drawn;
        QTimer::singleShot(200, &drawn, &QEventLoop::quit);
        drawn.exec();
    }
    // Started before the job is handed over, so that queueing it, directly or by way of the
    // window, is part of the time.
    QElapsedTimer timer;
    timer.start();
    if (window)
        TransferListWindowController::shared().showWindow(job);
    else
        UploadJobQueue::shared().append(job);
    // FERROW_BENCH_VERBOSE=1: when the job entered each state, on the standard error.
    if (qEnvironmentVariableIsSet("FERROW_BENCH_VERBOSE")) {
        // Called directly in whichever thread changes the state, so that the time printed is that
        // of the change and not of a later turn of the event loop.
        QObject::connect(job.get(), &TransferJob::stateChanged, job.get(), [&timer](const TransferState *, const TransferState *to) {
            std::fprintf(stderr, "%.3f %s\n", double(timer.nsecsElapsed()) / 1e9, qPrintable(to->name()));
        }, Qt::DirectConnection);
    }
    QEventLoop loop;
    // Queued, so the check runs inside loop.exec() in this thread. A direct call could quit the
    // loop before it had started, and that quit would be lost. A change between the connection and
    // exec() waits in the queue, and the test below covers a job that ended before the connection
    // was made. As the loop is the context object, the connection ends with it and the captured
    // references are not used afterwards.
    QObject::connect(job.get(), &TransferJob::stateChanged, &loop, [&] {
        if (job->isTerminated())
            loop.quit();
    }, Qt::QueuedConnection);
    if (!job->isTerminated())
        loop.exec();
    // Read before the error check and the memory figures, so that neither adds to the time.
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (const auto error = job->error())
        fail(QStringLiteral("upload failed: ") + error->localizedDescription());
    // Linux keeps the highest resident size of a process as VmHWM, in KiB. From "VmHWM:   51200
    // kB" the code drops the six characters of the label, trims, and takes the first word, 51200.
    // If the file can't be opened the peak stays 0.
    QFile status(QStringLiteral("/proc/self/status"));
    qint64 peakKiB = 0;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                peakKiB = line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    // ours() picks words 1 and 3 of this line, counting from 0, so the order and the single spaces
    // are fixed between the two.
    say(QStringLiteral("seconds %1 peak %2").arg(seconds, 0, 'f', 3).arg(peakKiB));
    return 0;
}

// The same wait as in upload(): a queued check in a local loop, skipped if the job has already
// ended. It tells nothing of success; callers look at error() afterwards.
void waitForTerminated(const std::shared_ptr<TransferJob> &job)
{
    QEventLoop loop;
    QObject::connect(job.get(), &TransferJob::stateChanged, &loop, [&] {
        if (job->isTerminated())
            loop.quit();
    }, Qt::QueuedConnection);
    if (!job->isTerminated())
        loop.exec();
}

// Uploads the tree once, through one folder job or as the same file jobs one after another
// into folders made beforehand (not timed); reports the time.
int uploadTree(const QString &root, quint16 port, const QString &token, bool folderJob)
{
    kvt::KVTRestClient &client = signedInClient(port, token);
    kvt::FerrowRestClient callbacks(client);
    // The random number keeps the names apart, because all rounds upload to the same running
    // service under the same parent folder.
    const QString name = QStringLiteral("tree-%1-%2").arg(folderJob ? QStringLiteral("folder") : QStringLiteral("files"))
                             .arg(QRandomGenerator::global()->generate());
    const QString top = makeRemoteFolder(callbacks, QStringLiteral("0"), name);
    std::vector<std::shared_ptr<FileUploadJob>> fileJobs;
    // Folders and jobs are made before the timer starts, so the file variant is timed on running
    // its jobs alone. The folder job below is created, and does all of its work, inside the timed
    // stretch.
    if (!folderJob) {
        FileUploadJob::Options options;
        options.client = &callbacks;
        for (int f = 0; f < TreeFolders; ++f) {
            const QString folder = QStringLiteral("folder-%1").arg(f, 2, 10, QLatin1Char('0'));
            const QString id = makeRemoteFolder(callbacks, top, folder);
            for (const QString &file : QDir(root + QLatin1Char('/') + folder).entryList(QDir::Files, QDir::Name))
                fileJobs.push_back(FileUploadJob::create(File::create(root + QLatin1Char('/') + folder + QLatin1Char('/') + file), id, nullptr, options));
        }
    }
    QElapsedTimer timer;
    timer.start();
    if (folderJob) {
        FolderUploadJob::Options options;
        options.client = &callbacks;
        options.restClient = &client;
        const auto job = FolderUploadJob::create(top, root, name, options);
        job->resume();
        waitForTerminated(job);
        if (const auto error = job->error())
            fail(QStringLiteral("folder upload failed: ") + error->localizedDescription());
    } else {
        // The next job is resumed when the one before has terminated, so one at a time is under
        // way; this is the plain baseline that the folder job is held against.
        for (const auto &job : fileJobs) {
            job->resume();
            waitForTerminated(job);
            if (const auto error = job->error())
                fail(QStringLiteral("file upload failed: ") + error->localizedDescription());
        }
    }
    // treeUpload() reads the second word of this line as the time.
    say(QStringLiteral("seconds %1").arg(double(timer.nsecsElapsed()) / 1e9, 0, 'f', 3));
    return 0;
}

// --- the driver

struct Service
{
    // Port 0 means not yet known, and start() waits on that; both port and token are filled in by
    // start() and needed by the functions below that talk to the service or spawn an upload.
    QProcess process;
    quint16 port = 0;
    QString token;
};

// Launches the service, learns its port from its output, then signs in for a token. It returns
// once both are set, so api(), yardstick() and the child uploads have to come after it.
void start(Service &service, const QString &dataDir)
{
    service.process.setProgram(QStringLiteral(FERROW_DEV_SERVICE_PROGRAM));
    service.process.setArguments({QStringLiteral("--demo"), QStringLiteral("--port"), QStringLiteral("0"),
                                  QStringLiteral("--data"), dataDir, QStringLiteral("--quiet")});
    service.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bench::diesWithThisProcess(service.process);
    service.process.start();
    // Port 0 was passed as the argument, so the real one is read from the service's output:
    // "listening on 43127" has a prefix of 13 characters and gives 43127. The limit of 10 seconds
    // applies to each wait for output, not to the whole start. Going by complete lines avoids
    // parsing half a number.
    while (service.port == 0) {
        if (!service.process.waitForReadyRead(10000))
            fail(QStringLiteral("the local service did not start"));
        while (service.process.canReadLine()) {
            const QByteArray line = service.process.readLine().trimmed();
            if (line.startsWith("listening on "))
                service.port = quint16(line.mid(13).toUInt());
        }
    }
    QNetworkAccessManager network;
    QHttpMultiPart *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    const QList<std::pair<QString, QString>> fields = {
        {QStringLiteral("grant_type"), QStringLiteral("password")}, {QStringLiteral("scope"), QString()},
        {QStringLiteral("username"), demo("users", "login")}, {QStringLiteral("password"), demo("users", "password")},
        {QStringLiteral("client_id"), demo("clients", "client_id")}, {QStringLiteral("client_secret"), demo("clients", "client_secret")}};
    for (const auto &[name, value] : fields) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(name));
        part.setBody(value.toUtf8());
        form->append(part);
    }
    QNetworkReply *reply = network.post(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/oauth/token").arg(service.port))), form);
    // The form has to live until the reply has finished sending it, and the reply exists only
    // after post(). As its child, the form is deleted along with it.
    form->setParent(reply);
    const auto [status, body] = finish(reply);
    service.token = QJsonDocument::fromJson(body).object().value(QStringLiteral("access_token")).toString();
    if (status != 200 || service.token.isEmpty())
        fail(QStringLiteral("no access token (%1)").arg(status));
}

// Sends one JSON request with the service's token and returns the body; a status outside 200 to
// 299 goes to fail(). The path may carry a query, which must already be encoded. With no body
// given, an empty JSON object is sent, for GET and DELETE too.
QByteArray api(Service &service, const QByteArray &method, const QString &path, const QJsonObject &body = {})
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(service.port) + path));
    request.setRawHeader("Authorization", "Bearer " + service.token.toLatin1());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const auto [status, answer] = finish(network.sendCustomRequest(request, method, QJsonDocument(body).toJson()));
    if (status < 200 || status > 299)
        fail(QStringLiteral("%1 %2: %3").arg(QString::fromLatin1(method), path).arg(status));
    return answer;
}

// openssl md5 and curl -T of the whole file to one presigned part URL, in seconds.
double yardstick(Service &service, const QString &path)
{
    const QString key = QJsonDocument::fromJson(api(service, "POST", QStringLiteral("/files/s3/multipartupload"),
                                                     {{QStringLiteral("parent_id"), QStringLiteral("0")}}))
                            .object().value(QStringLiteral("s3key")).toString();
    // The one query serves two calls: with the part number it asks for the upload URL, and without
    // it, at the end, it names the upload to delete. The key is percent-encoded by hand because
    // QUrlQuery leaves characters such as "+" as they are.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("parent_id"), QStringLiteral("0"));
    query.addQueryItem(QStringLiteral("s3key"), QString::fromLatin1(QUrl::toPercentEncoding(key)));
    query.addQueryItem(QStringLiteral("part_number"), QStringLiteral("1"));
    const QString url = QJsonDocument::fromJson(api(service, "GET", QStringLiteral("/files/s3/multipartupload/url?") + query.toString()))
                            .object().value(QStringLiteral("url")).toString();

    // The calls for the key and the URL are already done, so the yardstick's time holds just the
    // two tools, one after the other.
    QElapsedTimer timer;
    timer.start();
    QProcess md5;
    md5.start(QStringLiteral("openssl"), {QStringLiteral("md5"), QStringLiteral("-binary"), path});
    if (!md5.waitForFinished(-1) || md5.exitCode() != 0)
        fail(QStringLiteral("openssl md5 failed"));
    // Content-MD5 carries the raw 16 bytes in Base64, 24 characters, hence -binary above instead
    // of the usual hexadecimal text.
    const QByteArray digest = md5.readAllStandardOutput().toBase64();
    QProcess curl;
    // The empty "Expect:" stops curl from asking for a 100 Continue and waiting for it. The body
    // goes to /dev/null, which leaves the status code as the sole standard output, so it can be
    // compared with "200" as a whole.
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-T"), path, QStringLiteral("-H"),
                                        QStringLiteral("Content-MD5: ") + QString::fromLatin1(digest), QStringLiteral("-H"),
                                        QStringLiteral("Expect:"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                        QStringLiteral("-w"), QStringLiteral("%{http_code}"), url});
    if (!curl.waitForFinished(-1) || curl.readAllStandardOutput() != "200")
        fail(QStringLiteral("curl -T failed"));
    const double seconds = double(timer.nsecsElapsed()) / 1e9;

    // The timer has been read by now. Deleting the unfinished upload keeps the rounds from leaving
    // their parts open in the service.
    query.removeQueryItem(QStringLiteral("part_number"));
    api(service, "DELETE", QStringLiteral("/files/s3/multipartupload?") + query.toString());
    return seconds;
}

// Runs this same program as a child with --upload-tree and returns the seconds it prints: "seconds
// 12.345" gives 12.345. The wait has no limit, as Qt's default of 30 seconds could cut off a slow
// upload.
double treeUpload(Service &service, const QString &root, bool folderJob)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--upload-tree"), root, QStringLiteral("--port"), QString::number(service.port),
                 QStringLiteral("--as"), folderJob ? QStringLiteral("folder") : QStringLiteral("files")});
    child.write(service.token.toLatin1() + '\n');
    child.closeWriteChannel();
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        fail(QStringLiteral("the tree upload failed"));
    return child.readAllStandardOutput().trimmed().split(' ').value(1).toDouble();
}

// The folder job against the same file jobs back to back: best of five, taking turns.
std::pair<double, double> treeFigures(Service &service)
{
    const QString root = treeFixture();
    // Higher than any real time, so the first measurement replaces it.
    double folder = 1e9, files = 1e9;
    for (int round = 0; round < Rounds; ++round) {
        // Rounds 0, 2 and 4 start with the folder job, 1 and 3 with the file jobs, so that neither
        // gains from a fixed place in the order.
        for (const bool folderJob : round % 2 == 0 ? std::vector<bool>{true, false} : std::vector<bool>{false, true}) {
            ::sync();
            const double seconds = treeUpload(service, root, folderJob);
            (folderJob ? folder : files) = std::min(folderJob ? folder : files, seconds);
        }
        // These are the best times so far, not those of this round.
        say(QStringLiteral("tree round %1: folder job %2 s, file jobs %3 s").arg(round + 1).arg(folder, 0, 'f', 3).arg(files, 0, 'f', 3));
    }
    return {folder, files};
}

// Expects the folder job's time first, as treeFigures() returns it. The ratio is yardstick over
// ours, so higher is better: 10 s against 9 s for the file jobs gives 0.90 and meets 0.8.
void sayTreeFigure(const std::pair<double, double> &tree)
{
    say(QStringLiteral("figure folder upload 1,000 files: ours %1 s, yardstick %2 s, ratio %3, target >=0.8")
            .arg(tree.first, 0, 'f', 3).arg(tree.second, 0, 'f', 3).arg(tree.second / tree.first, 0, 'f', 2));
}

// Returns the seconds and the peak in MiB: "seconds 3.214 peak 51200" becomes 3.214 and 50.0. A
// new process for each run matters, since VmHWM does not fall again and a shared process would
// report the peak of earlier runs too.
std::pair<double, double> ours(Service &service, const QString &path, bool window)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{QStringLiteral("--upload"), path, QStringLiteral("--port"), QString::number(service.port)};
    if (window)
        arguments << QStringLiteral("--window");
    child.start(QCoreApplication::applicationFilePath(), arguments);
    // The token goes by the standard input, not the command line that others can read.
    child.write(service.token.toLatin1() + '\n');
    child.closeWriteChannel();
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        fail(QStringLiteral("the upload failed"));
    const QList<QByteArray> words = child.readAllStandardOutput().trimmed().split(' ');
    return {words.value(1).toDouble(), words.value(3).toDouble() / 1024.0};
}

int driveTree()
{
    // Declared before the service, so it is destroyed after it: the directory is removed once the
    // process using it is gone.
    QTemporaryDir data(benchDir() + QStringLiteral("/service-XXXXXX"));
    Service service;
    start(service, data.path());
    const auto tree = treeFigures(service);
    service.process.terminate();
    service.process.waitForFinished();
    sayTreeFigure(tree);
    return 0;
}

int drive(bool withTree)
{
    const QString path = fixture();
    QTemporaryDir data(benchDir() + QStringLiteral("/service-XXXXXX"));
    Service service;
    start(service, data.path());

    // The times keep their minimum and so start high; the peak keeps its maximum and starts at 0,
    // which makes the memory figure the worst of the rounds.
    double yard = 1e9, headless = 1e9, listed = 1e9, peak = 0;
    for (int round = 0; round < Rounds; ++round) {
        // Each measurement starts with the disk written out (the service stores every upload)
        // and the two of ours take turns in going first.
        ::sync();
        yard = std::min(yard, yardstick(service, path));
        double seconds = 0, withList = 0, mebibytes = 0;
        for (const bool window : round % 2 == 0 ? std::vector<bool>{false, true} : std::vector<bool>{true, false}) {
            ::sync();
            const auto [time, peakMiB] = ours(service, path, window);
            (window ? withList : seconds) = time;
            // The memory target is for the job alone, so the run with the window, which also holds
            // the list, is left out.
            if (!window)
                mebibytes = peakMiB;
        }
        headless = std::min(headless, seconds);
        peak = std::max(peak, mebibytes);
        listed = std::min(listed, withList);
        // The yardstick shown is the best so far, while the other two times are those of this
        // round.
        say(QStringLiteral("round %1: yardstick %2 s, headless %3 s, list open %4 s")
                .arg(round + 1).arg(yard, 0, 'f', 3).arg(seconds, 0, 'f', 3).arg(withList, 0, 'f', 3));
    }
    // The tree uploads go to the same service, so it is stopped after them. Without them the pair
    // is zero and is not printed.
    const auto tree = withTree ? treeFigures(service) : std::pair<double, double>();
    service.process.terminate();
    service.process.waitForFinished();

    say(QStringLiteral("figure upload 1 GiB: ours %1 s, yardstick %2 s, ratio %3, target >=0.8")
            .arg(headless, 0, 'f', 3).arg(yard, 0, 'f', 3).arg(yard / headless, 0, 'f', 2));
    say(QStringLiteral("figure upload peak RSS: ours %1 MiB, target <=64").arg(peak, 0, 'f', 1));
    // Here the yardstick is the headless job, not curl: 4.0 s headless and 4.1 s with the list
    // give 0.98, so the ratio shows what the open window costs.
    say(QStringLiteral("figure upload with the list open: ours %1 s, yardstick %2 s, ratio %3, target >=0.95")
            .arg(listed, 0, 'f', 3).arg(headless, 0, 'f', 3).arg(headless / listed, 0, 'f', 2));
    if (withTree)
        sayTreeFigure(tree);
    return 0;
}

} // namespace

// The program plays both sides: with --upload or --upload-tree it is the child that uploads once
// and prints a result line, otherwise the driver that starts the service and the children. The
// options are tested in a fixed order, --upload-tree first, and with none of them the full
// benchmark runs.
int main(int argc, char **argv)
{
    // The list is drawn offscreen, as in the tests.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption uploadOption(QStringLiteral("upload"), QStringLiteral("Upload this file once (the child)."),
                                          QStringLiteral("FILE"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("The local service's port."), QStringLiteral("N"));
    const QCommandLineOption windowOption(QStringLiteral("window"), QStringLiteral("With the transfer list open."));
    const QCommandLineOption treeOption(QStringLiteral("upload-tree"), QStringLiteral("Upload this folder once (the child)."),
                                        QStringLiteral("FOLDER"));
    const QCommandLineOption asOption(QStringLiteral("as"), QStringLiteral("folder: one folder job; files: file jobs."),
                                      QStringLiteral("KIND"));
    const QCommandLineOption treeOnlyOption(QStringLiteral("folders-only"), QStringLiteral("Measure the folder upload only."));
    const QCommandLineOption fileOnlyOption(QStringLiteral("file-only"), QStringLiteral("Measure all but the folder upload."));
    parser.addOptions({uploadOption, portOption, windowOption, treeOption, asOption, treeOnlyOption, fileOnlyOption});
    parser.process(app);
    if (parser.isSet(treeOption)) {
        QFile input;
        // The parent writes the token as one line and closes the pipe; trimming removes the line
        // end, which would otherwise become part of the token.
        input.open(stdin, QIODevice::ReadOnly);
        const QString token = QString::fromLatin1(input.readLine().trimmed());
        // Any value of --as other than "folder", or none, selects the separate file jobs.
        return uploadTree(parser.value(treeOption), quint16(parser.value(portOption).toUInt()), token,
                          parser.value(asOption) == QLatin1String("folder"));
    }
    if (parser.isSet(treeOnlyOption))
        return driveTree();
    if (parser.isSet(uploadOption)) {
        QFile input;
        input.open(stdin, QIODevice::ReadOnly);
        const QString token = QString::fromLatin1(input.readLine().trimmed());
        return upload(parser.value(uploadOption), quint16(parser.value(portOption).toUInt()), token, parser.isSet(windowOption));
    }
    return drive(!parser.isSet(fileOnlyOption));
}
