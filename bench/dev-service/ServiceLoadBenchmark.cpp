// The local service under load, started as the program new users run. Prints one figure line per
// goal:
//   - a thousand concurrent requests on kept-alive connections are all answered;
//   - a health check behind a hundred silent connections is answered within a second;
//   - after three 100 MB bodies the service's memory is within 64 MiB of what it was idle;
//   - the storage takes a 300 MiB part from `curl -T` (with its Content-MD5, to a presigned URL)
//     at 0.9 of its ceiling or more, so that the uploads measured against it measure the
//     uploader. The storage checks the MD5 before it answers, and MD5 runs on one core: the
//     ceiling is `openssl md5` of the same part, timed in the same run, and the target is printed
//     against it.
// Each storage figure is the best of five rounds.

#include "BenchmarkSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int connectTo(quint16 port, bool blocking)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 && errno != EINPROGRESS)) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const char *data, size_t size)
{
    size_t sent = 0;
    while (sent < size) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 10000);
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

// The answer's status line, read until the header ends, the peer closes or `timeout` passes.
std::string statusOf(int fd, std::chrono::milliseconds timeout)
{
    std::string received;
    const auto deadline = Clock::now() + timeout;
    while (received.find("\r\n") == std::string::npos && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        received.append(buffer, size_t(n));
    }
    return received.substr(0, received.find("\r\n"));
}

double residentMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

int concurrentRequests(quint16 port, int count)
{
    std::vector<int> fds;
    for (int i = 0; i < count; ++i)
        fds.push_back(connectTo(port, false));
    const std::string request = "GET /dev/health HTTP/1.1\r\nHost: localhost\r\n\r\n"; // kept alive
    // Each request goes out as soon as its own connection is up, as a real client's does: in
    // turn, one connection still waiting for its handshake would keep the others idle.
    std::vector<bool> sent(size_t(count), false);
    int answered = 0;
    std::vector<std::string> received(static_cast<size_t>(count));
    std::vector<bool> done(size_t(count), false);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        std::vector<pollfd> polls;
        std::vector<size_t> index;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!done[i] && fds[i] >= 0) {
                polls.push_back({fds[i], short(sent[i] ? POLLIN : POLLOUT), 0});
                index.push_back(i);
            }
        }
        if (polls.empty())
            break;
        ::poll(polls.data(), polls.size(), 100);
        for (size_t k = 0; k < polls.size(); ++k) {
            if (!polls[k].revents)
                continue;
            const size_t i = index[k];
            if (!sent[i] && (polls[k].revents & POLLOUT) && sendAll(fds[i], request.data(), request.size())) {
                sent[i] = true;
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::recv(fds[i], buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                received[i].append(buffer, size_t(n));
            if (n <= 0 || received[i].find("\r\n\r\n") != std::string::npos) {
                done[i] = true;
                if (received[i].rfind("HTTP/1.1 200", 0) == 0)
                    ++answered;
                // A client done with its kept-alive connection closes it.
                ::close(fds[i]);
                fds[i] = -1;
            }
        }
    }
    for (const int fd : fds) {
        if (fd >= 0)
            ::close(fd);
    }
    return answered;
}

double healthBehindSilentConnections(quint16 port, int silentCount)
{
    std::vector<int> silent;
    for (int i = 0; i < silentCount; ++i)
        silent.push_back(connectTo(port, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = Clock::now();
    const int fd = connectTo(port, true);
    const std::string request = "GET /dev/health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    sendAll(fd, request.data(), request.size());
    const std::string status = statusOf(fd, std::chrono::seconds(120));
    const double milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ::close(fd);
    for (const int s : silent)
        ::close(s);
    return status.rfind("HTTP/1.1 200", 0) == 0 ? milliseconds : -1;
}

// A 100 MB body to a storage part (a route without a size limit, with a signature it refuses).
void sendLargeBody(quint16 port)
{
    constexpr size_t Size = 100 * 1000 * 1000;
    const int fd = connectTo(port, true);
    const std::string head = "PUT /storage/bench/1?expires=1&signature=none HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
                             "Content-Type: application/octet-stream\r\nContent-Length: "
        + std::to_string(Size) + "\r\n\r\n";
    sendAll(fd, head.data(), head.size());
    const std::vector<char> chunk(1024 * 1024, 'x');
    for (size_t sent = 0; sent < Size; sent += chunk.size())
        if (!sendAll(fd, chunk.data(), std::min(chunk.size(), Size - sent)))
            break;
    statusOf(fd, std::chrono::seconds(60));
    ::close(fd);
}

// --- the storage's speed

constexpr qint64 PartSize = 300 * 1024 * 1024;
constexpr int StorageRounds = 5;

// 300 MiB of random bytes, made once and kept with the other benchmarks' data.
QString partFixture()
{
    const QString dir = qEnvironmentVariableIsSet("FERROW_BENCH_DIR") ? qEnvironmentVariable("FERROW_BENCH_DIR")
                                                                      : QDir::currentPath() + QStringLiteral("/bench-data");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/storage-part-300MiB.bin");
    if (QFileInfo(path).size() == PartSize)
        return path;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    std::vector<quint32> chunk(1 << 20);
    for (qint64 written = 0; written < PartSize; written += qint64(chunk.size() * sizeof(quint32))) {
        QRandomGenerator::global()->fillRange(chunk.data(), qsizetype(chunk.size()));
        file.write(reinterpret_cast<const char *>(chunk.data()), qint64(chunk.size() * sizeof(quint32)));
    }
    return path;
}

// The API as the demo user, one request at a time.
class DemoApi
{
public:
    explicit DemoApi(quint16 port)
        : m_base(QStringLiteral("http://127.0.0.1:%1").arg(port))
    {
        auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        const QList<std::pair<QString, QString>> fields = {
            {QStringLiteral("grant_type"), QStringLiteral("password")}, {QStringLiteral("scope"), QString()},
            {QStringLiteral("username"), QStringLiteral("demo")}, {QStringLiteral("password"), QStringLiteral("ferrow-demo")},
            {QStringLiteral("client_id"), QStringLiteral("ferrow-dev-osx")}, {QStringLiteral("client_secret"), QStringLiteral("ferrow-dev-osx-secret")}};
        for (const auto &[name, value] : fields) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(name));
            part.setBody(value.toUtf8());
            form->append(part);
        }
        QNetworkReply *reply = m_network.post(QNetworkRequest(QUrl(m_base + QStringLiteral("/oauth/token"))), form);
        form->setParent(reply);
        m_token = finish(reply).value(QStringLiteral("access_token")).toString().toLatin1();
    }
    bool signedIn() const { return !m_token.isEmpty(); }

    QJsonObject call(const QByteArray &method, const QString &path, const QJsonObject &body = {})
    {
        QNetworkRequest request(QUrl(m_base + path));
        request.setRawHeader("Authorization", "Bearer " + m_token);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        return finish(m_network.sendCustomRequest(request, method, QJsonDocument(body).toJson()));
    }

private:
    static QJsonObject finish(QNetworkReply *reply)
    {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        reply->deleteLater();
        return QJsonDocument::fromJson(reply->readAll()).object();
    }

    QNetworkAccessManager m_network;
    QString m_base;
    QByteArray m_token;
};

struct StorageFigures
{
    double putMBps = 0;
    double md5MBps = 0;
};

// Seconds a program takes, or nothing when it fails; its standard output in `output`.
std::optional<double> timed(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (output)
        *output = process.readAllStandardOutput();
    return seconds;
}

// `curl -T` of the part to a presigned URL of a new upload each round (aborted after it), and
// `openssl md5` of the same part: best of five, in MB/s.
std::optional<StorageFigures> storageFigures(quint16 port)
{
    const QString part = partFixture();
    DemoApi api(port);
    if (part.isEmpty() || !api.signedIn())
        return std::nullopt;
    StorageFigures best;
    QByteArray digest;
    for (int round = 0; round < StorageRounds; ++round) {
        ::sync();
        QByteArray md5;
        const auto md5Seconds = timed(QStringLiteral("openssl"), {QStringLiteral("md5"), QStringLiteral("-binary"), part}, &md5);
        if (!md5Seconds)
            return std::nullopt;
        digest = md5.toBase64();
        best.md5MBps = std::max(best.md5MBps, double(PartSize) / 1e6 / *md5Seconds);

        const QString key = api.call("POST", QStringLiteral("/files/s3/multipartupload"), {{QStringLiteral("parent_id"), QStringLiteral("0")}})
                                .value(QStringLiteral("s3key")).toString();
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("parent_id"), QStringLiteral("0"));
        query.addQueryItem(QStringLiteral("s3key"), QString::fromLatin1(QUrl::toPercentEncoding(key)));
        QUrlQuery partQuery = query;
        partQuery.addQueryItem(QStringLiteral("part_number"), QStringLiteral("1"));
        const QString url = api.call("GET", QStringLiteral("/files/s3/multipartupload/url?") + partQuery.toString())
                                .value(QStringLiteral("url")).toString();
        if (key.isEmpty() || url.isEmpty())
            return std::nullopt;
        QByteArray answer;
        const auto put = timed(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-T"), part, QStringLiteral("-H"),
                                                        QStringLiteral("Content-MD5: ") + QString::fromLatin1(digest),
                                                        QStringLiteral("-H"), QStringLiteral("Expect:"), QStringLiteral("-o"),
                                                        QStringLiteral("/dev/null"), QStringLiteral("-w"),
                                                        QStringLiteral("%{http_code} %{time_total}"), url},
                               &answer);
        api.call("DELETE", QStringLiteral("/files/s3/multipartupload?") + query.toString());
        const QList<QByteArray> words = answer.split(' ');
        if (!put || words.value(0) != "200")
            return std::nullopt;
        // curl's own time of the transfer, without the start of the process.
        const double seconds = words.value(1).toDouble();
        best.putMBps = std::max(best.putMBps, double(PartSize) / 1e6 / seconds);
        std::printf("storage round %d: curl -T %.0f MB/s, openssl md5 %.0f MB/s\n", round + 1, double(PartSize) / 1e6 / seconds,
                    double(PartSize) / 1e6 / *md5Seconds);
        std::fflush(stdout);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
    ::setrlimit(RLIMIT_NOFILE, &limit);

    QProcess service;
    service.setProgram(QStringLiteral(FERROW_DEV_SERVICE_PROGRAM));
    service.setArguments({QStringLiteral("--demo"), QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet")});
    ferrow::bench::diesWithThisProcess(service);
    service.start();
    quint16 port = 0;
    while (port == 0 && service.waitForReadyRead(10000)) {
        while (service.canReadLine()) {
            const QByteArray line = service.readLine().trimmed();
            if (line.startsWith("listening on "))
                port = quint16(line.mid(13).toUInt());
        }
    }
    if (port == 0) {
        std::fprintf(stderr, "the local service did not start\n");
        return 1;
    }

    for (int i = 0; i < 20; ++i)
        ::close(connectTo(port, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double idle = residentMiB(service.processId());

    const int answered = concurrentRequests(port, 1000);
    const double health = healthBehindSilentConnections(port, 100);
    for (int i = 0; i < 3; ++i)
        sendLargeBody(port);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double after = residentMiB(service.processId());
    const std::optional<StorageFigures> storage = storageFigures(port);

    service.terminate();
    service.waitForFinished(10000);

    std::printf("figure dev-service-1000-concurrent-requests: ours %d answered, target >=1000\n", answered);
    std::printf("figure dev-service-health-behind-100-silent-connections: ours %.0f ms, target <=1000\n", health);
    std::printf("figure dev-service-memory-after-three-100MB-bodies: ours %.1f MiB, target <=64\n", after - idle);
    if (!storage) {
        std::fprintf(stderr, "the storage measurement failed\n");
        return 1;
    }
    std::printf("storage-put ceiling: openssl md5 of the part on one core %.0f MB/s\n", storage->md5MBps);
    // The storage can take a part no faster than one core digests it, so the target follows the
    // ceiling this machine showed in this run rather than a fixed rate.
    std::printf("figure storage-put-300MiB-curl: ours %.0f MB/s, target >=%.0f\n", storage->putMBps, 0.9 * storage->md5MBps);
    return 0;
}
