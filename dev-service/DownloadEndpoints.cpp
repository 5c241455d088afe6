#include "DownloadEndpoints.h"

#include "ContentStore.h"
#include "DevService.h"
#include "HttpJson.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QUrl>
#include <QUuid>

#include <httplib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ferrow::dev {

namespace {

using httplib::Request;
using httplib::Response;
using Kind = ContentStore::Kind;

const QString BytesPerSecondKey = QStringLiteral("dev_download_bytes_per_second");
const QString IgnoresRangeKey = QStringLiteral("dev_download_ignores_range");

constexpr std::size_t DownloadPieceSize = 256 * 1024;
// A slow body goes out in twenty pieces a second.
constexpr auto SlowPieceInterval = std::chrono::milliseconds(50);

// SHA-1s of files on disk, kept while the file stays as it was.
class HashCache
{
public:
    std::optional<QString> hashOf(const QString &path)
    {
        const QFileInfo info(path);
        if (path.isEmpty())
            return QString::fromLatin1(QCryptographicHash::hash({}, QCryptographicHash::Sha1).toHex());
        if (!info.isFile())
            return std::nullopt;
        const Key key{path, info.size(), info.lastModified().toMSecsSinceEpoch()};
        {
            std::lock_guard lock(m_mutex);
            for (const auto &[known, hash] : m_entries) {
                if (known.path == key.path && known.size == key.size && known.modified == key.modified)
                    return hash;
            }
        }
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Sha1);
        if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
            return std::nullopt;
        const QString text = QString::fromLatin1(hash.result().toHex());
        std::lock_guard lock(m_mutex);
        std::erase_if(m_entries, [&](const auto &entry) { return entry.first.path == key.path; });
        m_entries.emplace_back(key, text);
        return text;
    }

private:
    struct Key
    {
        QString path;
        qint64 size = 0;
        qint64 modified = 0;
    };
    std::mutex m_mutex;
    std::vector<std::pair<Key, QString>> m_entries;
};

QString downloadToken()
{
    return QUuid::createUuid().toString(QUuid::Id128) + QUuid::createUuid().toString(QUuid::Id128);
}

void noSuchKey(Response &response)
{
    // The storage answers in its own XML, not in the API's JSON.
    response.status = 404;
    response.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>NoSuchKey</Code>"
                         "<Message>The specified key does not exist.</Message></Error>",
                         "application/xml");
}

// Streams [offset, offset + length) of the open file, at the rate when there is one.
httplib::ContentProvider fileProvider(int fd, qint64 bytesPerSecond)
{
    const std::size_t piece = bytesPerSecond > 0 ? std::size_t(std::max<qint64>(1, bytesPerSecond / 20)) : DownloadPieceSize;
    auto buffer = std::make_shared<std::vector<char>>(piece);
    return [fd, buffer, bytesPerSecond](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
        const std::size_t wanted = std::min(length, buffer->size());
        const ssize_t got = ::pread(fd, buffer->data(), wanted, off_t(offset));
        if (got <= 0)
            return false;
        if (!sink.write(buffer->data(), std::size_t(got)))
            return false;
        if (bytesPerSecond > 0)
            std::this_thread::sleep_for(SlowPieceInterval);
        return true;
    };
}

void issueDownloadToken(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    const auto id = store.downloadableFile(http::pathArgument(request, 1), login, response);
    if (!id)
        return;
    const QString token = downloadToken();
    store.fileTokens.insert(token, *id);
    http::sendJson(response, 200, QJsonObject{{QStringLiteral("fid"), *id},
                                              {QStringLiteral("token"), token},
                                              {QStringLiteral("url"), store.service.webBaseUrl() + QStringLiteral("/download/") + token}});
}

// Whether an If-Range names the contents at hand (RFC 9110, 13.1.5): an entity tag only when it
// is the strong one of these contents (a weak one never), a date only when it is their
// Last-Modified and that second is over (`dateIsOver`), as real servers hold it: within it,
// contents changed again would keep the same date. Anything else names other contents.
bool ifRangeHolds(const std::string &validator, const std::string &etag, const std::string &lastModified, bool dateIsOver)
{
    if (validator.starts_with("W/") || validator.starts_with("\""))
        return validator == etag;
    return dateIsOver && validator == lastModified;
}

void download(const std::shared_ptr<ContentStore> &store, const Request &request, Response &response)
{
    QString path;
    QString name;
    QString id;
    {
        std::lock_guard lock(store->mutex);
        store->ensureLoaded();
        id = store->fileTokens.value(http::pathArgument(request, 1));
        const ContentStore::Item *item = id.isEmpty() ? nullptr : store->item(id);
        if (!item) {
            noSuchKey(response);
            return;
        }
        path = store->contentPathOf(id);
        name = item->record.value(QStringLiteral("name")).toString();
    }
    const DevServiceState &state = store->service.state();
    // The switch of tests and trials, else the service's transfer rate (--transfer-rate).
    const qint64 switched = state.value(BytesPerSecondKey).toInteger();
    const qint64 bytesPerSecond = switched > 0 ? switched : store->service.transferRate();
    if (state.value(IgnoresRangeKey).toBool()) {
        // The server parsed the Range already and would cut the body by it.
        const_cast<Request &>(request).ranges.clear();
    }

    const int fd = path.isEmpty() ? -1 : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (!path.isEmpty() && fd < 0) {
        noSuchKey(response);
        return;
    }
    const qint64 size = fd < 0 ? 0 : qint64(::lseek(fd, 0, SEEK_END));
    response.set_header("Content-Disposition",
                        "attachment; filename*=UTF-8''" + QUrl::toPercentEncoding(name).toStdString());
    response.set_header("Accept-Ranges", "bytes");
    // Validators of this version of the contents, so that a client continuing an interrupted
    // download with If-Range gets the whole file when it changed meanwhile.
    struct stat info {};
    if (fd >= 0)
        ::fstat(fd, &info);
    const std::string etag = "\"" + id.toStdString() + "-" + std::to_string(size) + "-" + std::to_string(info.st_mtim.tv_sec) + "."
                             + std::to_string(info.st_mtim.tv_nsec) + "\"";
    const auto httpDate = [](qint64 seconds) {
        return QLocale::c()
            .toString(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
            .toStdString();
    };
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const std::string lastModified = httpDate(info.st_mtim.tv_sec);
    response.set_header("Date", httpDate(now));
    response.set_header("ETag", etag);
    response.set_header("Last-Modified", lastModified);
    if (request.has_header("If-Range") && !ifRangeHolds(request.get_header_value("If-Range"), etag, lastModified, info.st_mtim.tv_sec < now)) {
        // Other contents than the client's: the whole file, not a range of it.
        const_cast<Request &>(request).ranges.clear();
    }
    for (const auto &[first, last] : request.ranges) {
        Q_UNUSED(last);
        if (first >= 0 && first >= size) {
            if (fd >= 0)
                ::close(fd);
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
    }
    // With a range the server cuts the body and writes Content-Range itself; it only needs
    // to be told that the answer is partial.
    response.status = request.ranges.empty() ? 200 : 206;
    if (size == 0) {
        if (fd >= 0)
            ::close(fd);
        response.set_content("", "application/octet-stream");
        return;
    }
    response.set_content_provider(std::size_t(size), "application/octet-stream", fileProvider(fd, bytesPerSecond),
                                  [fd](bool) { ::close(fd); });
}

void getFileHash(const std::shared_ptr<ContentStore> &store, const std::shared_ptr<HashCache> &hashes, const Request &request, Response &response)
{
    const auto grant = store->service.authorize(request, response);
    if (!grant)
        return;
    QString path;
    QByteArray known;
    {
        std::lock_guard lock(store->mutex);
        store->ensureLoaded();
        const auto id = store->resolve(http::pathArgument(request, 1), grant->login, Kind::File);
        if (!id) {
            http::sendTypedError(response, 404, QStringLiteral("not_found"),
                                 QStringLiteral("The item does not exist or is not yours to see."));
            return;
        }
        path = store->contentPathOf(*id);
        known = store->item(*id)->sha1; // taken while an upload was stored
    }
    // Read outside the store's lock: a large file must not hold up every other request.
    const auto hash = !known.isEmpty() ? std::optional<QString>(QString::fromLatin1(known)) : hashes->hashOf(path);
    if (!hash) {
        http::sendTypedError(response, 500, QStringLiteral("internal_server_error"), QStringLiteral("The file cannot be read."));
        return;
    }
    http::sendJson(response, 200, QJsonObject{{QStringLiteral("hash"), *hash}});
}

} // namespace

void DownloadEndpoints::setBytesPerSecond(DevServiceState &state, qint64 bytesPerSecond)
{
    state.setValue(BytesPerSecondKey, std::max<qint64>(0, bytesPerSecond));
}

void DownloadEndpoints::setIgnoresRange(DevServiceState &state, bool ignores)
{
    state.setValue(IgnoresRangeKey, ignores);
}

void DownloadEndpoints::install(DevService &service, const std::shared_ptr<ContentStore> &store)
{
    service.get("/files/([^/]+)/token", ContentStore::authorized(store, issueDownloadToken));

    // The token in the URL is the permission: no bearer.
    service.get("/download/([^/]+)", std::bind_front(download, store));

    auto hashes = std::make_shared<HashCache>();
    service.get("/files/([^/]+)/hash", std::bind_front(getFileHash, store, hashes));

    service.post("/dev/downloads", [&service](const Request &request, Response &response) {
        const QJsonObject body = http::jsonBody(request);
        if (body.contains(QStringLiteral("bytes_per_second")))
            setBytesPerSecond(service.state(), body.value(QStringLiteral("bytes_per_second")).toInteger());
        if (body.contains(QStringLiteral("ignores_range")))
            setIgnoresRange(service.state(), body.value(QStringLiteral("ignores_range")).toBool());
        http::sendJson(response, 200, QJsonObject{{QStringLiteral("bytes_per_second"), service.state().value(BytesPerSecondKey).toInteger()},
                                                  {QStringLiteral("ignores_range"), service.state().value(IgnoresRangeKey).toBool()}});
    });
}

} // namespace ferrow::dev
