/*
 * Gives download tests a scripted world: jobs talk to a local service, wait on a clock that moves
 * by hand, and leave their files in scratch folders. SetUp() ties these parts together in
 * m_services, which the job factories hand to each job they create. A test then starts a job,
 * waits with the helpers while the event loop runs, and compares the folders, recorded events and
 * request log. Completed is the end state of failed and cancelled jobs too, so a successful wait
 * says nothing about the outcome.
 */
#include "DownloaderTestSupport.h"

#include "KVTRestClient.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkReply>
#include <QRandomGenerator>

namespace ferrow::test {

void CapturedLog::logMessage(const log::LogMessage &message)
{
    std::lock_guard lock(m_mutex);
    m_lines.append(message.message);
}

QStringList CapturedLog::lines() const
{
    // A job may log from its worker while the test reads, so both methods take the lock; the copy
    // is made before it is released.
    std::lock_guard lock(m_mutex);
    return m_lines;
}

// Entries arrive only as the event loop runs, so a test waits for the expected count before it
// compares the list.
StateLog::StateLog(DownloadJob &job)
{
    // Queued even from the main thread, as the list observes: a job may report from its worker
    // and from the caller of resume() or cancel(), and only the queue keeps their order.
    connect(&job, &DownloadJob::stateChanged, this, [this](DownloadJobState state) { states.append(state); }, Qt::QueuedConnection);
}

// m_services ends up holding addresses of fixture members and a lambda that captures the fixture,
// so it is valid only while the fixture lives.
void DownloadFixture::SetUp()
{
    EndpointClientFixture::SetUp();
    m_destination = scratchDir(QStringLiteral("destination"));
    m_services.restClient = &m_callbacks;
    m_services.apiClient = &m_client;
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

std::shared_ptr<FolderDownloadJob> DownloadFixture::folderJob(const QString &ID, const QString &name)
{
    return FolderDownloadJob::create(ID, name, QUrl::fromLocalFile(m_destination), m_services);
}

bool DownloadFixture::pausing(const DownloadJob &job) const
{
    // The state is checked as well as the timer because a transfer also keeps a time-out on this
    // clock, which must not be mistaken for a pause.
    const DownloadJobState state = job.state();
    return (state == DownloadJobState::preparing || state == DownloadJobState::resuming) && m_clock->activeTimerCount() > 0;
}

bool DownloadFixture::drive(const DownloadJob &job, const std::function<bool()> &done,
                            std::vector<std::chrono::milliseconds> *pauses, std::chrono::milliseconds timeout)
{
    const Deadline deadline(timeout);
    for (;;) {
        if (!waitUntil([&] { return done() || pausing(job); }, deadline))
            return false;
        // Tested before the clock moves: if the goal and a pause hold together, no further time
        // passes.
        if (done())
            return true;
        // The timer may be withdrawn between the wait and this call; the loop then waits again
        // under the same deadline. Otherwise the clock moves exactly to the timer, so a pause of 2
        // s is recorded as 2000 ms.
        if (const auto next = m_clock->timeUntilNextTimer()) {
            if (pauses)
                pauses->push_back(*next);
            m_clock->advance(*next);
        }
    }
}

bool DownloadFixture::settle(const std::shared_ptr<FolderDownloadJob> &job)
{
    job->cancel();
    // The state alone is not enough, as the worker can still be busy when the job already reports
    // completed.
    return waitUntil([&] { return job->state() == DownloadJobState::completed && !job->isWorking(); });
}

QStringList DownloadFixture::tree(const QString &root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        // isDir() follows links, so a link to a folder is excluded by hand and gets no slash. A
        // folder "a" holding "b" gives "a/" and "a/b".
        entries << QDir(root).relativeFilePath(info.filePath()) + (info.isDir() && !info.isSymLink() ? QStringLiteral("/") : QString());
    }
    entries.sort();
    return entries;
}

bool DownloadFixture::runToEnd(const std::shared_ptr<FileDownloadJob> &job)
{
    job->resume();
    return reaches(*job, DownloadJobState::completed);
}

bool DownloadFixture::reaches(const DownloadJob &job, DownloadJobState state)
{
    return waitUntil([&] { return job.state() == state; });
}

// Runs the four steps in order: create the upload, get the URL of part 1, PUT the bytes, complete
// with the returned etag. A failed step gives an empty string, which callers check. The identifier
// derives from the path, so uploading the same name again yields the same one.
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
    // The header carries the 16 raw digest bytes in base64, not the hex text.
    request.setRawHeader("Content-MD5", QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64());
    QNetworkReply *reply = m_http.put(request, bytes);
    if (!waitUntil([&] { return reply->isFinished(); })) {
        reply->deleteLater();
        return {};
    }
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
    // A missing file and an empty one both give an empty array; destinationNames() tells them
    // apart.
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
