// A folder upload and a folder download of 200 files of 4 KiB (4 folders of 50) with the local
// service MS milliseconds away (20 by default), each against one curl process making the same
// requests one after another on one kept-alive connection, at the same latency, in the same run.
//
// The service runs in this process, so that its request log gives the requests our flow made.
// The download's yardstick replays them as the log has them (method, target, headers, a body
// of the same size) from one curl config of `next` entries. The upload's requests depend on the
// answers before them (a new folder's identifier, an upload's storage key, a part's presigned
// URL), which a curl config cannot carry over: its yardstick is a plain sequential client in
// this process, one request after the other on one kept-alive connection as curl makes them,
// that sends the logged requests with those values taken from its own answers, each part with
// the file's bytes (found by their Content-MD5), into a fresh folder; it must be answered as our
// flow was, request for request, or the run fails.
//
// The gaps between requests, by kind (mean, median, 90th percentile, longest, those over 25 ms),
// are printed for our flows and for the upload's replay: what ours spends beyond the replay at
// each step.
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

#include "BenchmarkSupport.h"

#include "FerrowRestClient.h"
#include "KVTRestClient.h"
#include "ScopedDevService.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QUrlQuery>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <numeric>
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

QJsonArray remoteEntries(kvt::FerrowRestClient &callbacks, const QString &folderID)
{
    std::optional<QJsonArray> entries;
    QEventLoop loop;
    callbacks.folderEntries(folderID, [&](const QJsonArray &found) { entries = found; loop.quit(); },
                            [&](const Error &error) { fail(QStringLiteral("listing: ") + error.debugDescription()); });
    if (!entries)
        loop.exec();
    return *entries;
}

struct Upload
{
    double seconds = 0;
    QString top; // the remote folder it went into
};

// Uploads the tree into a fresh remote folder (made before the clock starts).
Upload uploadFolder(dev::RequestLog &log, kvt::KVTRestClient &client, kvt::FerrowRestClient &callbacks, const QString &root)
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
    return {seconds, top};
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

// An HTTP/1.1 client as plain as curl's: one kept-alive connection per host and port, each
// request written whole, its answer read whole (by Content-Length or chunks) before the next.
class SequentialClient
{
public:
    struct Answer
    {
        int status = 0;
        QByteArray body;
    };

    Answer send(const QString &host, quint16 port, const QByteArray &head, const QByteArray &body)
    {
        QTcpSocket &socket = connection(host, port);
        socket.write(head + body);
        Answer answer;
        QByteArray &in = m_pending[&socket];
        qsizetype headEnd;
        while ((headEnd = in.indexOf("\r\n\r\n")) < 0)
            readMore(socket, in);
        const QList<QByteArray> lines = in.left(headEnd).split('\n');
        answer.status = lines.value(0).split(' ').value(1).toInt();
        qint64 length = 0;
        bool chunked = false, closes = false;
        for (const QByteArray &line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed().toLower(), value = line.mid(colon + 1).trimmed();
            if (name == "content-length")
                length = value.toLongLong();
            else if (name == "transfer-encoding")
                chunked = value.toLower().contains("chunked");
            else if (name == "connection")
                closes = value.toLower() == "close";
        }
        in.remove(0, headEnd + 4);
        if (chunked) {
            for (;;) {
                qsizetype lineEnd;
                while ((lineEnd = in.indexOf("\r\n")) < 0)
                    readMore(socket, in);
                const qint64 size = in.left(lineEnd).split(';').value(0).trimmed().toLongLong(nullptr, 16);
                while (in.size() < lineEnd + 2 + size + 2)
                    readMore(socket, in);
                answer.body += in.mid(lineEnd + 2, size);
                in.remove(0, lineEnd + 2 + size + 2);
                if (size == 0)
                    break;
            }
        } else {
            while (in.size() < length)
                readMore(socket, in);
            answer.body = in.left(length);
            in.remove(0, length);
        }
        if (closes)
            drop(host, port);
        return answer;
    }

    ~SequentialClient()
    {
        for (auto &[key, socket] : m_sockets)
            delete socket;
    }

private:
    QTcpSocket &connection(const QString &host, quint16 port)
    {
        const QString key = host + QLatin1Char(':') + QString::number(port);
        QTcpSocket *&socket = m_sockets[key];
        if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
            delete socket;
            socket = new QTcpSocket;
            socket->connectToHost(host, port);
            if (!socket->waitForConnected(30000))
                fail(QStringLiteral("replay: cannot connect: %1").arg(socket->errorString()));
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        }
        return *socket;
    }

    void drop(const QString &host, quint16 port)
    {
        const QString key = host + QLatin1Char(':') + QString::number(port);
        delete m_sockets[key];
        m_sockets.erase(key);
    }

    void readMore(QTcpSocket &socket, QByteArray &in)
    {
        if (!socket.waitForReadyRead(30000))
            fail(QStringLiteral("replay: no answer: %1").arg(socket.errorString()));
        in += socket.readAll();
    }

    std::map<QString, QTcpSocket *> m_sockets;
    std::map<QTcpSocket *, QByteArray> m_pending;
};

// The upload's requests as the sequential client sends them: values that an answer gave our
// flow (a folder's identifier, a storage key, a part's URL) come from the client's own answers.
class UploadReplay
{
public:
    UploadReplay(std::vector<dev::LoggedRequest> requests, quint16 port, const QString &tree)
        : m_requests(std::move(requests))
        , m_port(port)
    {
        // A part's bytes by their MD5, as the storage checks them.
        QDirIterator files(tree, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly))
                fail(file.errorString());
            const QByteArray bytes = file.readAll();
            m_bodies.insert(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64(), bytes);
        }
        m_bodies.insert(QCryptographicHash::hash(QByteArray(), QCryptographicHash::Md5).toBase64(), QByteArray());
    }

    // What our flow learned from each answer, read off the later requests (and, for folders,
    // off the service's listing): filled before the clock starts.
    void prepare(kvt::FerrowRestClient &callbacks, const QString &ourTop, const QString &replayTop)
    {
        m_values[ourTop] = replayTop;
        std::map<QString, QJsonArray> listings;
        for (size_t i = 0; i < m_requests.size(); ++i) {
            const dev::LoggedRequest &request = m_requests[i];
            if (request.method == QLatin1String("POST") && request.path == QLatin1String("/folders")) {
                const QJsonObject body = request.json();
                const QString parent = body.value(QStringLiteral("parent")).toObject().value(QStringLiteral("id")).toVariant().toString();
                const QString name = body.value(QStringLiteral("name")).toString();
                if (!listings.count(parent))
                    listings[parent] = remoteEntries(callbacks, parent);
                for (const QJsonValue &entry : listings[parent]) {
                    if (entry.toObject().value(QStringLiteral("name")).toString() == name)
                        m_learned[i] = entry.toObject().value(QStringLiteral("id")).toVariant().toString();
                }
            } else if (request.method == QLatin1String("POST") && request.path == QLatin1String("/files/s3/multipartupload")) {
                for (size_t j = i + 1; j < m_requests.size() && !m_learned.count(i); ++j) {
                    const QString key = m_requests[j].queryValue(QStringLiteral("s3key"));
                    if (!key.isEmpty())
                        m_learned[i] = key;
                }
            } else if (request.path == QLatin1String("/files/s3/multipartupload/url")) {
                for (size_t j = i + 1; j < m_requests.size() && !m_learned.count(i); ++j) {
                    if (m_requests[j].method == QLatin1String("PUT") && m_requests[j].path.startsWith(QLatin1String("/storage/")))
                        m_learned[i] = QString::fromLatin1(m_requests[j].target);
                }
            }
            if (request.status < 200 || request.status > 299)
                fail(QStringLiteral("our upload was refused %1 %2 (%3)").arg(request.method, request.path).arg(request.status));
        }
    }

    // Sends every request, one after another; returns the time.
    double run()
    {
        SequentialClient client;
        QElapsedTimer timer;
        timer.start();
        for (size_t i = 0; i < m_requests.size(); ++i) {
            const dev::LoggedRequest &request = m_requests[i];
            QString host = QStringLiteral("127.0.0.1");
            quint16 port = m_port;
            QByteArray target = request.target;
            QByteArray body = request.body;
            if (request.path.startsWith(QLatin1String("/storage/"))) {
                const QUrl url(m_values.value(QString::fromLatin1(target)));
                if (!url.isValid() || url.isEmpty())
                    fail(QStringLiteral("replay: no URL for a part"));
                port = quint16(url.port(m_port));
                target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
                body = m_bodies.value(request.header("Content-MD5"));
            } else {
                target = carriedOver(request);
                if (!request.body.isEmpty())
                    body = QJsonDocument(carriedOver(request.json()).toObject()).toJson(QJsonDocument::Compact);
            }
            QByteArray head = request.method.toLatin1() + ' ' + target + " HTTP/1.1\r\n";
            for (const auto &[name, value] : request.headers) {
                if (!isFramingHeader(name))
                    head += name + ": " + value + "\r\n";
            }
            if (!body.isEmpty() || request.method != QLatin1String("GET"))
                head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
            head += "\r\n";
            const SequentialClient::Answer answer = client.send(host, port, head, body);
            if (answer.status != request.status)
                fail(QStringLiteral("replay: %1 %2 answered %3, ours %4: %5")
                         .arg(request.method, request.path).arg(answer.status).arg(request.status).arg(QString::fromUtf8(answer.body.left(300))));
            if (const auto learned = m_learned.find(i); learned != m_learned.end()) {
                const QJsonObject json = QJsonDocument::fromJson(answer.body).object();
                const char *field = request.path == QLatin1String("/folders") ? "id"
                                    : request.path.endsWith(QLatin1String("/url")) ? "url" : "s3key";
                m_values[learned->second] = json.value(QLatin1String(field)).toVariant().toString();
            }
        }
        return timer.nsecsElapsed() / 1e9;
    }

private:
    QByteArray carriedOver(const dev::LoggedRequest &request) const
    {
        const qsizetype question = request.target.indexOf('?');
        if (question < 0)
            return request.target;
        QUrlQuery query(QString::fromLatin1(request.target.mid(question + 1)));
        QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyDecoded);
        for (auto &[key, value] : items)
            value = m_values.value(value, value);
        QUrlQuery replayed;
        for (const auto &[key, value] : items)
            replayed.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(key)), QString::fromLatin1(QUrl::toPercentEncoding(value)));
        return request.target.left(question + 1) + replayed.query(QUrl::FullyEncoded).toLatin1();
    }

    QJsonValue carriedOver(const QJsonValue &value) const
    {
        if (value.isObject()) {
            QJsonObject object = value.toObject();
            for (auto it = object.begin(); it != object.end(); ++it)
                it.value() = carriedOver(it.value());
            return object;
        }
        if (value.isArray()) {
            QJsonArray array = value.toArray();
            for (auto it = array.begin(); it != array.end(); ++it)
                *it = carriedOver(*it);
            return array;
        }
        if (value.isString() && m_values.contains(value.toString()))
            return m_values.value(value.toString());
        return value;
    }

    std::vector<dev::LoggedRequest> m_requests;
    quint16 m_port;
    QHash<QByteArray, QByteArray> m_bodies;  // by Content-MD5
    std::map<size_t, QString> m_learned;     // request → the value our flow learned from its answer
    QHash<QString, QString> m_values;        // ours → the replay's
};

int refusals(const dev::RequestLog &log)
{
    const auto entries = log.entries();
    return int(std::count_if(entries.begin(), entries.end(), [](const dev::LoggedRequest &r) { return r.status < 200 || r.status > 299; }));
}

// The time from one request's arrival to the next one's, by the kinds of the two (method and
// path): where a flow spends time beyond its answers. Beside the mean, the median, the 90th
// percentile, the longest and how many took over 25 ms: a mean a little above the other
// flow's can be a steady cost or a few long stalls (a delayed acknowledgement, a connection
// made anew), which only the distribution tells apart.
void printGaps(const char *flow, const std::vector<dev::LoggedRequest> &requests)
{
    std::map<QString, std::vector<qint64>> gaps;
    // Identifiers, keys and tokens (segments of three or more characters with a digit) as "*".
    const auto kind = [](const dev::LoggedRequest &request) {
        QStringList segments = request.path.split(QLatin1Char('/'));
        for (QString &segment : segments) {
            if (segment.size() > 2 && std::any_of(segment.begin(), segment.end(), [](QChar c) { return c.isDigit(); }))
                segment = QStringLiteral("*");
        }
        return request.method + QLatin1Char(' ') + segments.join(QLatin1Char('/'));
    };
    for (size_t i = 1; i < requests.size(); ++i)
        gaps[kind(requests[i - 1]) + QStringLiteral(" -> ") + kind(requests[i])].push_back(requests[i - 1].time.msecsTo(requests[i].time));
    for (auto &[kinds, times] : gaps) {
        std::sort(times.begin(), times.end());
        const qint64 total = std::accumulate(times.begin(), times.end(), qint64(0));
        const auto at = [&times](double fraction) { return times[std::min(times.size() - 1, size_t(fraction * double(times.size())))]; };
        const auto stalls = std::count_if(times.begin(), times.end(), [](qint64 ms) { return ms > 25; });
        std::printf("  %s: %s: %d times, %.1f ms on average; median %lld, p90 %lld, max %lld ms, %d over 25 ms\n", flow,
                    qPrintable(kinds), int(times.size()), double(total) / double(times.size()), static_cast<long long>(at(0.5)),
                    static_cast<long long>(at(0.9)), static_cast<long long>(times.back()), int(stalls));
    }
}

void figure(const char *name, double ours, double yardstick, double target)
{
    std::printf("figure %s: ours %.3f s, yardstick %.3f s, ratio %.2f, target <=%.2f\n", name, ours, yardstick,
                ours / yardstick, target);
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
        const Upload ours = uploadFolder(log, client, callbacks, tree);
        const double upload = ours.seconds;
        const std::vector<dev::LoggedRequest> uploaded = log.entries();
        UploadReplay uploadReplay(uploaded, service.port(), tree);
        uploadReplay.prepare(callbacks, ours.top,
                             makeRemoteFolder(callbacks, QStringLiteral("0"), QStringLiteral("replay-%1").arg(QRandomGenerator::global()->generate())));
        log.clear();
        const double uploadCurl = uploadReplay.run();
        const std::vector<dev::LoggedRequest> replayed = log.entries();

        log.clear();
        const DownloadRun download = downloadFolder(services);
        const std::vector<dev::LoggedRequest> downloaded = log.entries();
        const Replay downloadReplay = replayOf(downloaded, service.port(), scratch(QStringLiteral("download-replay")));
        log.clear();
        const double downloadCurl = runReplay(downloadReplay);
        const int downloadRefused = refusals(log);

        std::printf("run %d: upload %.3f s, sequential replay %.3f s (%d requests, each answered as ours); "
                    "download %.3f s (preparing %.3f s), curl %.3f s (%d requests, %d refused in the replay)\n",
                    run + 1, upload, uploadCurl, int(uploaded.size()), download.seconds, download.preparing,
                    downloadCurl, downloadReplay.requests, downloadRefused);
        printGaps("upload", uploaded);
        printGaps("upload replay", replayed);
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
    std::snprintf(name, sizeof name, "folder-upload-%d-small-files-at-%dms-vs-replay", Files, latency);
    // The replay does no work of its own between an answer and the next request, and each file
    // makes five requests that each wait for the answer before: the few tenths of a millisecond
    // a file job spends per step (reading the answer, checking the file, making the next
    // request) add up to 1-3 % over it (docs/performance.md).
    figure(name, bestUpload, bestUploadCurl, 1.03);
    std::snprintf(name, sizeof name, "folder-download-%d-small-files-at-%dms-vs-curl", Files, latency);
    figure(name, bestDownload, bestDownloadCurl, 1.0);
    return 0;
}
