/*
 * Runs the shared parts of the upload tests: makes source files and jobs, moves the test clock
 * while a job works, and checks the result against the test service. Jobs from makeJob share the
 * fixture's client, clock and records folder, so driveUntil can run down waits that use that
 * clock. What was uploaded is checked from two sides: by downloading it and comparing digests, and
 * by reading the service's request log. The folders are created on first use and then kept in the
 * fixture.
 */
#include "UploadTestSupport.h"

#include "KVTRestClient.h"

#include "core/Log.h"
#include "core/LogFormatter.h"

#include <QCryptographicHash>
#include <cstdio>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace ferrow::test {

namespace {

// FERROW_TEST_LOG=1 writes the program's log lines to the standard error, for a failing case.
class StandardErrorLogger : public log::Logger
{
public:
    void logMessage(const log::LogMessage &message) override
    {
        std::fprintf(stderr, "%s\n", qUtf8Printable(m_formatter.formatLogMessage(message)));
    }

private:
    log::LogFormatter m_formatter;
};

} // namespace

void UploadFixture::SetUp()
{
    EndpointClientFixture::SetUp();
    if (qEnvironmentVariableIsSet("FERROW_TEST_LOG")) {
        // SetUp runs before each test, but the static initializer runs once per process, so the
        // logger isn't added again for later tests.
        static const bool once = [] {
            log::addLogger(std::make_shared<StandardErrorLogger>(), log::LevelAll);
            return true;
        }();
        Q_UNUSED(once);
    }
}

QString UploadFixture::makeFile(const QString &name, qint64 size, bool sparse)
{
    if (m_folder.isEmpty())
        m_folder = scratchDir(QStringLiteral("uploads"));
    const QString path = QDir(m_folder).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // Only the length is set and no content is written, so a huge file costs little time. It reads
    // back as zeros.
    if (sparse) {
        EXPECT_TRUE(file.resize(size));
        return path;
    }
    QByteArray block(64 * 1024, Qt::Uninitialized);
    for (qint64 written = 0; written < size;) {
        // Each byte depends on its position in the file. The division breaks the 256-byte cycle
        // that the factor 7 alone would give, so neighbouring blocks differ: byte 0 is 0, while
        // byte 65536, the first of the second block, is 261 mod 256 = 5. A part stored in the
        // wrong place therefore changes the digest.
        for (int i = 0; i < block.size(); ++i)
            block[i] = char((written + i) * 7 + (written + i) / 251);
        const qint64 n = std::min<qint64>(block.size(), size - written);
        EXPECT_EQ(file.write(block.constData(), n), n);
        written += n;
    }
    return path;
}

std::shared_ptr<FileUploadJob> UploadFixture::makeJob(const QString &path, std::optional<quint64> partSize,
                                                      const QString &parentID)
{
    FileUploadJob::Options options;
    // The job gets a plain pointer to a fixture member, so it must not use the client once the
    // fixture is gone.
    options.client = &m_callbacks;
    options.clock = m_clock;
    options.partSize = partSize;
    options.jitter = [] { return 0; };
    options.openUploadsFolder = recordsFolder();
    auto job = FileUploadJob::create(File::create(path), parentID, nullptr, options);
    EXPECT_TRUE(job);
    return job;
}

bool UploadFixture::driveUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    return waitUntil(
        [&] {
            if (done())
                return true;
            // The clock moves only while a timer is pending and after done() was checked, so a
            // condition already met costs no test time.
            if (m_clock->activeTimerCount() > 0)
                m_clock->advance(std::chrono::seconds(200));
            return false;
        },
        timeout);
}

bool UploadFixture::waitForState(const TransferJob &job, const TransferState &state, std::chrono::milliseconds timeout)
{
    // States are shared objects, so comparing addresses is enough. A state entered and left
    // between two checks is missed.
    return waitUntil([&] { return &job.state() == &state; }, timeout);
}

QByteArray UploadFixture::downloadedSha1(const QString &name)
{
    return downloadedSha1OfItem(kvt::KVTRestClient::fileIDForPath(QStringLiteral("/") + name));
}

QByteArray UploadFixture::downloadedSha1OfItem(const QString &itemID)
{
    std::optional<QUrl> url;
    bool failed = false;
    m_callbacks.downloadURL(itemID, [&](const QUrl &u) { url = u; }, [&](const Error &) { failed = true; });
    if (!waitUntil([&] { return url || failed; }) || !url)
        return {};
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(*url));
    QCryptographicHash hash(QCryptographicHash::Sha1);
    QObject::connect(reply, &QNetworkReply::readyRead, [&] { hash.addData(reply->readAll()); });
    EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }, HeavyWorkBound));
    // Takes what arrived after the last readyRead; without it the digest could lack the end of the
    // file.
    hash.addData(reply->readAll());
    const bool ok = reply->error() == QNetworkReply::NoError;
    reply->deleteLater();
    return ok ? hash.result() : QByteArray();
}

QByteArray UploadFixture::sha1Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(&file);
    return hash.result();
}

QString UploadFixture::etagOf(const QString &path, quint64 offset, quint64 length)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(qint64(offset)))
        return {};
    // A range past the end is cut short, as for a last part: offset 64 and length 64 in a 100-byte
    // file hash 36 bytes.
    const QByteArray bytes = file.read(qint64(length));
    return QLatin1Char('"') + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()) + QLatin1Char('"');
}

std::vector<dev::LoggedRequest> UploadFixture::storagePuts(quint64 part)
{
    std::vector<dev::LoggedRequest> puts;
    // Part 0 selects all parts. The slash keeps part 1 from matching a path that ends in /11.
    for (const dev::LoggedRequest &request : m_service.log().findAll(QStringLiteral("PUT"), QStringLiteral("/storage/.*"))) {
        if (part == 0 || request.path.endsWith(QLatin1Char('/') + QString::number(part)))
            puts.push_back(request);
    }
    return puts;
}

int UploadFixture::aborts()
{
    return m_service.log().count(QStringLiteral("DELETE"), QStringLiteral("/files/s3/multipartupload"));
}

QStringList UploadFixture::openUploads()
{
    // Leftover faults could hit the requests isOpen sends and make an open upload look closed.
    // They stay cleared for the rest of the test.
    m_service.faults().clear();
    QStringList keys;
    for (const dev::LoggedRequest &request : m_service.log().entries()) {
        if (!request.path.startsWith(QLatin1String("/files/s3/multipartupload")))
            continue;
        // A PUT carries the key in its JSON body, the others in the query, decoded so that both
        // forms compare equal.
        const QString key = request.method == QLatin1String("PUT") ? request.json().value(QStringLiteral("s3key")).toString()
                                                                    : request.query.queryItemValue(QStringLiteral("s3key"), QUrl::FullyDecoded);
        if (!key.isEmpty() && !keys.contains(key))
            keys << key;
    }
    QStringList open;
    for (const QString &key : keys) {
        if (isOpen(key))
            open << key;
    }
    return open;
}

// An upload counts as open if the service still presigns a URL for it; any error counts as not
// open.
bool UploadFixture::isOpen(const QString &s3Key)
{
    bool answered = false;
    bool presigned = false;
    m_callbacks.presignedURL(
        QStringLiteral("0"), s3Key, 1,
        [&](const QUrl &) {
            presigned = true;
            answered = true;
        },
        [&](const Error &) { answered = true; });
    EXPECT_TRUE(waitUntil([&] { return answered; }));
    return presigned;
}

QString UploadFixture::recordsFolder()
{
    if (m_recordsFolder.isEmpty())
        m_recordsFolder = scratchDir(QStringLiteral("open uploads"));
    return m_recordsFolder;
}

} // namespace ferrow::test
