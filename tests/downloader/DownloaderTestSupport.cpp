#include "DownloaderTestSupport.h"

#include "KVTRestClient.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QRandomGenerator>

namespace ferrow::test {

StateLog::StateLog(DownloadJob &job)
{
    connect(&job, &DownloadJob::stateChanged, this, [this](qint64 state) { states.append(state); });
}

void DownloadFixture::SetUp()
{
    EndpointClientFixture::SetUp();
    m_destination = scratchDir(QStringLiteral("destination"));
    m_services.restClient = &m_callbacks;
    m_services.clock = m_clock;
    m_services.partialFilesFolder = scratchDir(QStringLiteral("partials"));
    m_services.trackEvent = [this](const QString &event, const QVariantMap &properties) {
        m_events.append({event, properties});
    };
}

std::shared_ptr<FileDownloadJob> DownloadFixture::fileJob(const QString &ID, const QString &name)
{
    return FileDownloadJob::create(ID, name, QUrl::fromLocalFile(m_destination), m_services);
}

bool DownloadFixture::runToEnd(const std::shared_ptr<FileDownloadJob> &job)
{
    job->resume();
    return reaches(*job, DownloadJobState::completed);
}

bool DownloadFixture::reaches(const DownloadJob &job, qint64 state)
{
    return waitUntil([&] { return job.state() == state; });
}

QString DownloadFixture::upload(const QString &name, const QByteArray &bytes)
{
    std::optional<ferrow::Error> failed;
    const auto fail = [&](const ferrow::Error &e) { failed = e; };
    std::optional<QString> key;
    m_callbacks.createMultipartUpload(QStringLiteral("0"), [&](const QString &k) { key = k; }, fail);
    if (!waitUntil([&] { return key || failed; }) || !key)
        return {};
    std::optional<QUrl> url;
    m_callbacks.presignedURL(QStringLiteral("0"), *key, 1, [&](const QUrl &u) { url = u; }, fail);
    if (!waitUntil([&] { return url || failed; }) || !url)
        return {};
    QNetworkRequest request(*url);
    request.setRawHeader("Content-MD5", QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64());
    QNetworkReply *reply = m_http.put(request, bytes);
    waitUntil([&] { return reply->isFinished(); });
    const QString etag = QString::fromLatin1(reply->rawHeader("etag"));
    reply->deleteLater();
    std::optional<bool> completed;
    m_callbacks.completeMultipartUpload(QStringLiteral("0"), *key, {etag}, name, [&] { completed = true; }, fail);
    if (!waitUntil([&] { return completed || failed; }) || !completed)
        return {};
    return kvt::KVTRestClient::fileIDForPath(QLatin1Char('/') + name);
}

QByteArray DownloadFixture::demoBytes(const QString &relative)
{
    QFile file(sourcePath(QStringLiteral("dev-service/demo/") + relative));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray DownloadFixture::randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(QRandomGenerator::global()->generate());
    return bytes;
}

QByteArray DownloadFixture::destinationBytes(const QString &name) const
{
    QFile file(QDir(m_destination).filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList DownloadFixture::destinationNames() const
{
    return QDir(m_destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList DownloadFixture::partialFiles() const
{
    return QDir(m_services.partialFilesFolder).entryList(QDir::Files | QDir::Hidden);
}

std::vector<dev::LoggedRequest> DownloadFixture::downloads()
{
    return m_service.log().findAll(QStringLiteral("GET"), QStringLiteral("/download/.*"));
}

} // namespace ferrow::test
