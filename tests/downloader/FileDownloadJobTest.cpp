/*
 * Runs single-file downloads against the local service and checks what reaches the disk, the
 * request log and the job's own state. A job asks for a download URL, fetches the hash beside the
 * transfer, collects bytes in a partial file, verifies them and moves the file to the destination.
 * Faults are placed in the service before the request they should hit. The service answers in real
 * time while retries and time-outs run on the manual clock, so a test first waits until the timer
 * exists and then advances it.
 */
#include "DownloaderTestSupport.h"

#include "downloader/model/job/DownloadError.h"
#include "support/localization/L10n.h"

#include "DownloadEndpoints.h"

#include "core/FileMover.h"
#include "core/Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

using namespace ferrow;
using namespace ferrow::test;
using namespace std::chrono_literals;
using dev::DownloadEndpoints;
using dev::Fault;

namespace {

class FileDownloadJobTest : public DownloadFixture
{
protected:
    // The job failed and waits on the clock for its n-th retry.
    [[nodiscard]] bool retryPending(const FileDownloadJob &job, int n)
    {
        // Both conditions are needed. The count shows that the failure was registered, and the
        // single timer shows that the retry is already scheduled; advancing the clock before that
        // would pass no time for the retry.
        return waitUntil([&] { return job.autoRetryCount() == n && m_clock->activeTimerCount() == 1; });
    }
    // Call this before fileJob(), which reads the destination path when it creates the job.
    void emptyDestination() { m_destination = scratchDir(QStringLiteral("destination")); }
    QString sha1(const QByteArray &bytes) const
    {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
    }
};

TEST_F(FileDownloadJobTest, DemoFilesArriveVerifiedAndIdentical)
{
    const auto captured = std::make_shared<CapturedLog>();
    // Every level is captured, so a secret written in a mere debug line would be found as well.
    log::addLogger(captured, log::LevelAll);
    struct Case
    {
        const char *id;
        QString name;
        const char *content;
    };
    // The stored name differs from the name of the demo content in each case, and the last one is
    // not ASCII, so the name given to the job must be the one that is used.
    const Case cases[] = {{"101", QStringLiteral("Welcome.txt"), "files/welcome.txt"},
                          {"103", QStringLiteral("office.jpg"), "files/photo.jpg"},
                          {"402", QStringLiteral("社内規程.txt"), "files/kitei.txt"}};
    for (const Case &c : cases) {
        const auto job = fileJob(QString::fromLatin1(c.id), c.name);
        // Attached before the start, or the first running state could be missed.
        StateLog states(*job);
        ASSERT_TRUE(runToEnd(job)) << c.id;
        // The streamed text is evaluated only when the expectation fails, that is, when there is
        // an error to describe.
        EXPECT_FALSE(job->error()) << c.id << qPrintable(job->error()->debugDescription());
        EXPECT_FALSE(job->isCancelled());
        EXPECT_EQ(job->name(), c.name);
        const QByteArray expected = demoBytes(QString::fromLatin1(c.content));
        EXPECT_EQ(destinationBytes(c.name), expected) << c.id;
        EXPECT_EQ(job->totalBytesWritten(), expected.size());
        EXPECT_EQ(job->totalBytesExpectedToWrite(), expected.size());
        // state() can already say completed while the queued reports are still on their way, hence
        // the wait for the third entry.
        EXPECT_TRUE(waitUntil([&] { return states.states.size() == 3; }));
        EXPECT_EQ(states.states, (QList<DownloadJobState>{DownloadJobState::running, DownloadJobState::verifying, DownloadJobState::completed}));
    }
    log::removeLogger(captured);

    EXPECT_TRUE(partialFiles().isEmpty());
    // One event for each of the three finished jobs. The size is reported as a coarse range, not
    // as a byte count.
    ASSERT_EQ(m_events.size(), 3);
    EXPECT_EQ(m_events.first().first, QStringLiteral("Complete downloading"));
    EXPECT_EQ(m_events.first().second, (QVariantMap{{QStringLiteral("Size"), QStringLiteral("< 100 MB")}}));

    // The URL, then the hash beside the transfer; the URL is the only permission the GET has,
    // and it never reaches the log.
    const auto token = m_service.log().find(QStringLiteral("GET"), QStringLiteral("/files/101/token"));
    const auto hash = m_service.log().find(QStringLiteral("GET"), QStringLiteral("/files/101/hash"));
    ASSERT_TRUE(token && hash);
    EXPECT_LT(token->sequence, hash->sequence);
    ASSERT_EQ(downloads().size(), 3u);
    for (const auto &request : downloads()) {
        EXPECT_FALSE(request.hasHeader("Authorization"));
        EXPECT_FALSE(request.hasHeader("X-DEVICE-UUID"));
        EXPECT_FALSE(request.hasHeader("X-DEVICE-DIGEST"));
        EXPECT_FALSE(request.hasHeader("Range"));
        // The part after the prefix is searched for by itself, so a log line that holds it without
        // the rest of the URL fails too.
        const QString secret = request.path.mid(QStringLiteral("/download/").size());
        for (const QString &line : captured->lines())
            EXPECT_FALSE(line.contains(secret)) << qPrintable(line);
    }
}

TEST_F(FileDownloadJobTest, UploadedFilesComeBackByteForByte)
{
    // An empty file, a single byte, and 3145745 bytes (3 MiB and 17), whose odd end does not fall
    // on a round block size. The random contents make shifted, lost or repeated bytes show in the
    // comparison.
    for (const qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(3 * 1024 * 1024 + 17)}) {
        const QString name = QStringLiteral("round-trip-%1.bin").arg(size);
        const QByteArray bytes = randomBytes(size);
        const QString id = upload(name, bytes);
        ASSERT_FALSE(id.isEmpty()) << size;
        const auto job = fileJob(id, name);
        ASSERT_TRUE(runToEnd(job)) << size;
        EXPECT_FALSE(job->error()) << size << qPrintable(job->error()->debugDescription());
        EXPECT_EQ(destinationBytes(name), bytes) << size;
    }
}

TEST_F(FileDownloadJobTest, AHangUpMidBodyContinuesWithARange)
{
    const QByteArray bytes = randomBytes(2 * 1024 * 1024);
    const QString id = upload(QStringLiteral("big.bin"), bytes);
    // times(1) limits the cut to one request, so the retry gets through.
    m_service.faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/download/.*")).dropMidBody().times(1));
    const auto job = fileJob(id, QStringLiteral("big.bin"));
    job->resume();
    ASSERT_TRUE(retryPending(*job, 1));
    EXPECT_EQ(job->state(), DownloadJobState::running);
    EXPECT_TRUE(job->error());
    // Read before the clock moves, because the retry adds to the count. It must lie strictly
    // between zero and the full size, or there would be nothing to continue.
    const qint64 kept = job->totalBytesWritten();
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, bytes.size());

    // The first retry waits 2 s plus a random part of up to 1 s, so 3 s reaches it whatever was
    // drawn.
    m_clock->advance(3s);
    ASSERT_TRUE(reaches(*job, DownloadJobState::completed));
    EXPECT_FALSE(job->error());
    // Success resets the counter as well as the error.
    EXPECT_EQ(job->autoRetryCount(), 0);
    EXPECT_EQ(destinationBytes(QStringLiteral("big.bin")), bytes);
    // (The network stack may send the cut request once more by itself: only the last counts.)
    EXPECT_EQ(downloads().back().header("Range"), "bytes=" + QByteArray::number(kept) + '-');
    // 206 says that the service sent just the rest: with 700000 bytes kept, the request asks for
    // "bytes=700000-" and the answer starts at that offset.
    EXPECT_EQ(downloads().back().status, 206);
    // The retry asked the service for nothing new.
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/files/.*/token")), 1);
}

TEST_F(FileDownloadJobTest, AWholeFileAnsweringARangeStartsOver)
{
    const QByteArray bytes = randomBytes(2 * 1024 * 1024);
    const QString id = upload(QStringLiteral("big.bin"), bytes);
    m_service.faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/download/.*")).dropMidBody().times(1));
    // The service now answers the ranged retry with the complete file. Appending that to the kept
    // bytes would store the beginning twice, so the job has to drop what it kept.
    DownloadEndpoints::setIgnoresRange(m_service.state(), true);
    const auto job = fileJob(id, QStringLiteral("big.bin"));
    job->resume();
    ASSERT_TRUE(retryPending(*job, 1));
    m_clock->advance(3s);
    ASSERT_TRUE(reaches(*job, DownloadJobState::completed));
    EXPECT_FALSE(job->error());
    EXPECT_EQ(destinationBytes(QStringLiteral("big.bin")), bytes);
    // Together these two show that the range was requested and not honoured, so the test did take
    // the path it is about.
    EXPECT_FALSE(downloads().back().header("Range").isEmpty());
    EXPECT_EQ(downloads().back().status, 200);
}

TEST_F(FileDownloadJobTest, TheHashDecidesLetterCaseAside)
{
    const QByteArray welcome = demoBytes(QStringLiteral("files/welcome.txt"));
    struct Case
    {
        const char *name;
        QString hash;
        bool passes;
    };
    // sha1() gives lower-case hex, so the upper-case copy passes only if the comparison ignores
    // case. An empty hash counts as a mismatch, not as permission to skip the check.
    const Case cases[] = {{"upper case", sha1(welcome).toUpper(), true},
                          {"another file's", sha1("something else"), false},
                          {"empty", QString(), false}};
    for (const Case &c : cases) {
        emptyDestination();
        // Faults stay in place until cleared, and this one has no times() limit, so the previous
        // case's hash would still be set.
        m_service.faults().clear();
        m_service.faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/files/.*/hash"))
                                   .respondWithJson(200, QJsonObject{{QStringLiteral("hash"), c.hash}}));
        const auto job = fileJob(QStringLiteral("101"), QStringLiteral("Welcome.txt"));
        ASSERT_TRUE(runToEnd(job)) << c.name;
        if (c.passes) {
            EXPECT_FALSE(job->error()) << c.name;
            EXPECT_EQ(destinationBytes(QStringLiteral("Welcome.txt")), welcome) << c.name;
        } else {
            ASSERT_TRUE(job->error()) << c.name;
            EXPECT_EQ(downloadError(*job->error()), DownloadError::mismatchHash) << c.name;
            EXPECT_EQ(job->error()->localizedDescription(), L10n::downloadErrorMismatchHash());
            EXPECT_TRUE(destinationNames().isEmpty()) << c.name;
        }
        // The partial file goes in both outcomes: it was moved to the destination, or its contents
        // were proven wrong and are not worth resuming. A hash that could not be fetched is
        // different and keeps the bytes, as a later test shows.
        EXPECT_TRUE(partialFiles().isEmpty()) << c.name;
    }
}

TEST_F(FileDownloadJobTest, FailedAnswersAreRetriedOrEndTheJob)
{
    const QByteArray welcome = demoBytes(QStringLiteral("files/welcome.txt"));
    struct Case
    {
        const char *name;
        Fault fault;
        bool retried;
        int downloads;
        int expectedStatus; // of the error, 0: a transport error
    };
    // A 503 on the transfer is worth another try, while 403 and 404 there are final. A failed
    // request for the download URL ends the job at once, whatever the failure, so no transfer is
    // counted in the last two cases. The faults without times() would also hit a retry, which then
    // shows in the count.
    const Case cases[] = {
        {"503 on the download URL", Fault::on(QStringLiteral("GET"), QStringLiteral("/download/.*")).respondWith(503).times(1), true, 2, 0},
        {"404 on the download URL", Fault::on(QStringLiteral("GET"), QStringLiteral("/download/.*")).respondWith(404), false, 1, 404},
        {"403 on the download URL", Fault::on(QStringLiteral("GET"), QStringLiteral("/download/.*")).respondWith(403), false, 1, 403},
        {"no download URL", Fault::on(QStringLiteral("GET"), QStringLiteral("/files/.*/token")).respondWith(500), false, 0, 500},
        {"download URL request cut", Fault::on(QStringLiteral("GET"), QStringLiteral("/files/.*/token")).dropConnection(), false, 0, 0},
    };
    for (const Case &c : cases) {
        emptyDestination();
        m_service.faults().clear();
        // Without this, downloads() would add the requests of earlier cases to the count.
        m_service.log().clear();
        m_service.faults().add(c.fault);
        const auto job = fileJob(QStringLiteral("101"), QStringLiteral("Welcome.txt"));
        job->resume();
        if (c.retried) {
            // The error is visible while the retry waits and is gone once the retry succeeds.
            ASSERT_TRUE(retryPending(*job, 1)) << c.name;
            ASSERT_TRUE(job->error()) << c.name;
            m_clock->advance(3s);
            ASSERT_TRUE(reaches(*job, DownloadJobState::completed)) << c.name;
            EXPECT_FALSE(job->error()) << c.name;
            EXPECT_EQ(destinationBytes(QStringLiteral("Welcome.txt")), welcome) << c.name;
        } else {
            ASSERT_TRUE(reaches(*job, DownloadJobState::completed)) << c.name;
            ASSERT_TRUE(job->error()) << c.name;
            // A cut connection has no status to look for, so for 0 only the presence of an error
            // is checked.
            if (c.expectedStatus) {
                EXPECT_TRUE(job->error()->localizedDescription().contains(QString::number(c.expectedStatus)))
                    << c.name << " " << qPrintable(job->error()->localizedDescription());
            }
            EXPECT_TRUE(destinationNames().isEmpty()) << c.name;
            // No active timer means that no retry is scheduled; the state alone would not show a
            // leftover one.
            EXPECT_EQ(m_clock->activeTimerCount(), 0) << c.name;
        }
        EXPECT_EQ(int(downloads().size()), c.downloads) << c.name;
    }
}

TEST_F(FileDownloadJobTest, RetriesWaitLongerEachTimeAndEndAfterNinetyNine)
{
    struct Case
    {
        int n;
        int random;
        qint64 expected;
    };
    // The delay is 2 to the power of n seconds plus the random milliseconds, capped at 300000 ms.
    // For n = 8 that is 256000 + 1000 = 257000; for n = 9 it would be 512000, so the cap applies,
    // with or without the random part.
    const Case cases[] = {{1, 0, 2000}, {1, 1000, 3000}, {2, 0, 4000}, {2, 1000, 5000}, {8, 1000, 257000},
                          {9, 0, 300000}, {9, 1000, 300000}, {99, 500, 300000}};
    for (const Case &c : cases)
        EXPECT_EQ(FileDownloadJob::retryDelay(c.n, c.random).count(), c.expected) << c.n << " " << c.random;

    // No times() limit here: each attempt that reaches the service must fail for the retries to
    // run out.
    m_service.faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/download/.*")).respondWith(503));
    const auto job = fileJob(QStringLiteral("101"), QStringLiteral("Welcome.txt"));
    job->resume();
    ASSERT_TRUE(retryPending(*job, 1));
    // The first retry comes after 2 to 3 s, not before.
    m_clock->advance(1999ms);
    spinFor(50ms); // a grace period: an early retry would show only in the request log
    EXPECT_EQ(downloads().size(), 1u);
    // Makes 3000 ms in all, the longest possible first wait, so the retry is due for any random
    // part.
    m_clock->advance(1001ms);
    // Each pass waits until the n-th retry is scheduled and then releases it: 5 s for n = 2, and
    // 300 s from n = 9 on. The last pass starts retry 99, whose failure ends the job instead of
    // scheduling another.
    for (int n = 2; n <= FileDownloadJob::MaximumRetries; ++n) {
        ASSERT_TRUE(retryPending(*job, n)) << n;
        // No further than the longest wait: time past it would also run out the next
        // attempt's stall time-out.
        m_clock->advance(FileDownloadJob::retryDelay(n, 1000));
    }
    ASSERT_TRUE(reaches(*job, DownloadJobState::completed));
    ASSERT_TRUE(job->error());
    EXPECT_EQ(downloadError(*job->error()), DownloadError::attemptedMaximumRetries);
    // One start and 99 retries (an attempt whose connection failed never reached the service).
    EXPECT_LE(downloads().size(), 100u);
    EXPECT_EQ(m_clock->activeTimerCount(), 0);
}

TEST_F(FileDownloadJobTest, SixtySecondsMeanSixtySecondsWithoutProgress)
{
    const QByteArray bytes = randomBytes(64 * 1024);
    const QString id = upload(QStringLiteral("slow.bin"), bytes);

    // Bytes that keep coming, however slowly, keep the transfer alive past 60 s in all.
    DownloadEndpoints::setBytesPerSecond(m_service.state(), 32 * 1024);
    // 64 KiB at 32 KiB per second take about two real seconds, enough for the bytes to arrive in
    // several steps.
    const auto slow = fileJob(id, QStringLiteral("slow.bin"));
    slow->resume();
    // Each pass waits in real time for new bytes and then moves the clock by 45 s. One step stays
    // below the limit of 60 s, but two make 90 s, so the transfer survives only if progress
    // restarts the time-out.
    while (slow->state() != DownloadJobState::completed) {
        // Taken before the wait, so that bytes arriving in the meantime count as progress.
        const qint64 written = slow->totalBytesWritten();
        ASSERT_TRUE(waitUntil([&] { return slow->totalBytesWritten() > written || slow->state() == DownloadJobState::completed; }));
        m_clock->advance(45s);
    }
    EXPECT_FALSE(slow->error());
    // A single request proves that no time-out and retry happened unnoticed on the way.
    EXPECT_EQ(downloads().size(), 1u);
    EXPECT_EQ(destinationBytes(QStringLiteral("slow.bin")), bytes);

    // A server that says nothing for 60 s gets the time-out, and the job tries again; the date
    // set back an hour meanwhile changes neither.
    DownloadEndpoints::setBytesPerSecond(m_service.state(), 0);
    // The second pass sets the date back during the stall. The outcome must be the same, as the
    // time-out measures elapsed time and not the date.
    for (const auto moved : {0h, -1h}) {
        SCOPED_TRACE(moved.count());
        emptyDestination();
        const auto before = downloads().size();
        // The 30 s are real time in the service, while the job's 60 s pass at once on the manual
        // clock; the answer therefore comes too late to matter.
        m_service.faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/download/.*")).after(30s).times(1));
        const auto stalled = fileJob(id, QStringLiteral("slow.bin"));
        stalled->resume();
        // The request must be in the log and the time-out running before the clock moves, or the
        // advance would not count against this attempt.
        ASSERT_TRUE(waitUntil([&] { return downloads().size() == before + 1 && m_clock->activeTimerCount() == 1; }));
        m_clock->advance(10s);
        m_clock->setNow(m_clock->now().addSecs(std::chrono::seconds(moved).count()));
        // 10 s and 49 s make 59 s, one short of the limit. The next advance by 1 s completes the
        // 60 s and must trigger the time-out.
        m_clock->advance(49s);
        spinFor(50ms); // a grace period: an early retry would show only as it starts
        EXPECT_EQ(stalled->autoRetryCount(), 0);
        m_clock->advance(1s);
        ASSERT_TRUE(retryPending(*stalled, 1));
        ASSERT_TRUE(stalled->error());
        EXPECT_EQ(downloadError(*stalled->error()), DownloadError::timedOut);
        m_clock->advance(3s);
        ASSERT_TRUE(reaches(*stalled, DownloadJobState::completed));
        EXPECT_FALSE(stalled->error());
        EXPECT_EQ(destinationBytes(QStringLiteral("slow.bin")), bytes);
    }
}

TEST_F(FileDownloadJobTest, AnErrorAnswerEndsItsRequestOnce)
{
    // Qt warns when a request that has failed is aborted as well.
    static QStringList warnings;
    // The list is static because a message handler is a plain function pointer and its lambda can
    // capture nothing. It therefore outlives the test and has to be emptied when the test is
    // repeated in one process.
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            warnings << text;
    });
    const QString id = upload(QStringLiteral("Welcome.txt"), randomBytes(1000));
    m_service.faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/download/.*"))
                               .respondWith(500, QByteArray(4096, 'x')).times(1));
    const auto job = fileJob(id, QStringLiteral("Welcome.txt"));
    job->resume();
    // Kept in a variable and asserted later: a failing ASSERT returns from the test at once, and
    // the handler must be put back before that.
    const bool retried = retryPending(*job, 1);
    spinFor(50ms); // a grace period for warnings that should not come
    qInstallMessageHandler(previous);
    ASSERT_TRUE(retried);
    EXPECT_EQ(warnings, QStringList());
}

TEST_F(FileDownloadJobTest, TakenNamesGetTheTimeStampBeforeTheLastExtension)
{
    struct Case
    {
        QString name;
        QString stored;
    };
    const QString stamp = QStringLiteral("20250109000005");
    // Only the last extension moves behind the stamp, so "archive.tar.gz" becomes "archive.tar
    // 20250109000005.gz". The leading dot of ".profile" does not start an extension, and the stamp
    // goes to the end.
    const Case cases[] = {{QStringLiteral("report.pdf"), QStringLiteral("report ") + stamp + QStringLiteral(".pdf")},
                          {QStringLiteral("README"), QStringLiteral("README ") + stamp},
                          {QStringLiteral("archive.tar.gz"), QStringLiteral("archive.tar ") + stamp + QStringLiteral(".gz")},
                          {QStringLiteral(".profile"), QStringLiteral(".profile ") + stamp}};
    for (const Case &c : cases)
        EXPECT_EQ(FileDownloadJob::stampedName(c.name, stamp), c.stored);

    // The stamp is written in local time with padded fields: 9 January 2025, 00:00:05 gives
    // 20250109000005. The time is set as local so that the result does not depend on the machine's
    // time zone.
    m_clock->setNow(QDateTime(QDate(2025, 1, 9), QTime(0, 0, 5), Qt::LocalTime));
    EXPECT_EQ(timestampText(m_clock->now().toLocalTime()), stamp);
    for (const Case &c : cases) {
        const QByteArray bytes = randomBytes(1000);
        const QString id = upload(c.name, bytes);
        QFile existing(QDir(m_destination).filePath(c.name));
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("already here");
        // Closed before the job starts, so that the contents are on disk when the name is found
        // taken.
        existing.close();

        const auto job = fileJob(id, c.name);
        ASSERT_TRUE(runToEnd(job)) << qPrintable(c.name);
        EXPECT_FALSE(job->error()) << qPrintable(c.name);
        // The job takes over the name under which the file was stored, so whoever shows it sees
        // the real one.
        EXPECT_EQ(job->name(), c.stored);
        EXPECT_EQ(destinationBytes(c.stored), bytes) << qPrintable(c.name);
        EXPECT_EQ(destinationBytes(c.name), "already here") << qPrintable(c.name);
    }

    // With the stamped name taken too, nothing is stored and nothing replaced.
    const QString id = upload(QStringLiteral("report.pdf"), randomBytes(10));
    // The clock has not moved, so this job arrives at the same stamp as the first case and finds
    // both names in use.
    const auto job = fileJob(id, QStringLiteral("report.pdf"));
    ASSERT_TRUE(runToEnd(job));
    ASSERT_TRUE(job->error());
    EXPECT_EQ(job->error()->code(), FileMover::WriteFileExists);
    EXPECT_EQ(job->error()->localizedDescription(), L10n::downloadErrorFileExists(cases[0].stored));
    EXPECT_EQ(destinationBytes(QStringLiteral("report.pdf")), "already here");
    // Four original files and four stamped ones; the refused download added none.
    EXPECT_EQ(destinationNames().size(), 8);
    EXPECT_TRUE(partialFiles().isEmpty());
}

TEST_F(FileDownloadJobTest, ANameThatIsNoFileNameWritesNothing)
{
    // The place next to the destination folder where "../x" would land if the name were joined to
    // the path unchecked.
    const QString outside = QFileInfo(m_destination).dir().filePath(QStringLiteral("x"));
    // Covers a way out of the folder, the empty name, the two special folder names, a separator,
    // and a NUL character, which would cut the path short in system calls.
    for (const QString &name : {QStringLiteral("../x"), QString(), QStringLiteral("."), QStringLiteral(".."),
                                QStringLiteral("a/b"), QStringLiteral("a") + QChar(u'\0')}) {
        // File 101 exists and downloads under a proper name, so the name is the one possible
        // reason for the error.
        const auto job = fileJob(QStringLiteral("101"), name);
        ASSERT_TRUE(runToEnd(job));
        ASSERT_TRUE(job->error());
        EXPECT_EQ(downloadError(*job->error()), DownloadError::invalidName);
        EXPECT_TRUE(destinationNames().isEmpty());
    }
    EXPECT_FALSE(QFile::exists(outside));
    EXPECT_TRUE(partialFiles().isEmpty());
    // The name is refused before the first request, not just when the file is about to be stored.
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/files/.*/token")), 0);
}

TEST_F(FileDownloadJobTest, APauseWhileRunningKeepsTheBytesForTheNextStart)
{
    const QByteArray bytes = randomBytes(1024 * 1024);
    const QString id = upload(QStringLiteral("paused.bin"), bytes);
    // 1 MiB at 256 KiB per second takes about four seconds, which leaves time to pause in the
    // middle.
    DownloadEndpoints::setBytesPerSecond(m_service.state(), 256 * 1024);
    const auto job = fileJob(id, QStringLiteral("paused.bin"));
    StateLog states(*job);
    job->resume();
    // Some bytes have to be there first, otherwise the next start would have nothing to continue
    // from.
    ASSERT_TRUE(waitUntil([&] { return job->totalBytesWritten() > 0; }));
    job->pause();
    ASSERT_TRUE(reaches(*job, DownloadJobState::suspended));
    EXPECT_FALSE(job->error());
    EXPECT_FALSE(job->isCancelled());
    // Read after the job is suspended, as bytes may still arrive between pause() and that state.
    const qint64 kept = job->totalBytesWritten();
    EXPECT_LT(kept, bytes.size());
    ASSERT_EQ(partialFiles().size(), 1);

    // Zero lifts the limit, so the rest arrives at full speed.
    DownloadEndpoints::setBytesPerSecond(m_service.state(), 0);
    job->resume();
    ASSERT_TRUE(reaches(*job, DownloadJobState::completed));
    EXPECT_FALSE(job->error());
    EXPECT_EQ(destinationBytes(QStringLiteral("paused.bin")), bytes);
    EXPECT_EQ(downloads().back().header("Range"), "bytes=" + QByteArray::number(kept) + '-');
    // A new start asks for a new URL and a new hash.
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/files/.*/token")), 2);
    // This is where a new start differs from an automatic retry, which goes on using the URL it
    // already has.
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/files/.*/hash")), 2);
    // One running and one suspended report from the first start, then four from the second, where
    // running is reported twice.
    EXPECT_TRUE(waitUntil([&] { return states.states.size() == 6; }));
    EXPECT_EQ(states.states, (QList<DownloadJobState>{DownloadJobState::running, DownloadJobState::suspended, DownloadJobState::running,
                                            DownloadJobState::running, DownloadJobState::verifying, DownloadJobState::completed}));
}

// The file changed on the service while the download was paused: the next start names the
// contents its kept bytes came from (If-Range), gets the whole new file and keeps nothing of
// the old one.
TEST_F(FileDownloadJobTest, AStartAfterTheFileChangedTakesTheNewFileWhole)
{
    const QByteArray before = randomBytes(1024 * 1024);
    const QString id = upload(QStringLiteral("changing.bin"), before);
    DownloadEndpoints::setBytesPerSecond(m_service.state(), 256 * 1024);
    const auto job = fileJob(id, QStringLiteral("changing.bin"));
    job->resume();
    ASSERT_TRUE(waitUntil([&] { return job->totalBytesWritten() > 0; }));
    job->pause();
    ASSERT_TRUE(reaches(*job, DownloadJobState::suspended));
    const qint64 kept = job->totalBytesWritten();
    ASSERT_LT(kept, before.size());

    // The new contents are also 4096 bytes longer, so a mixture of old and new bytes could match
    // neither in size nor in contents.
    const QByteArray after = randomBytes(1024 * 1024 + 4096);
    // The same name keeps its identifier, so the paused job now refers to the new contents. Were
    // the identifiers different, the resume would simply fetch the old file.
    ASSERT_EQ(upload(QStringLiteral("changing.bin"), after), id);
    DownloadEndpoints::setBytesPerSecond(m_service.state(), 0);
    job->resume();
    ASSERT_TRUE(reaches(*job, DownloadJobState::completed));
    EXPECT_FALSE(job->error()) << qPrintable(job->error()->debugDescription());
    EXPECT_EQ(destinationBytes(QStringLiteral("changing.bin")), after);
    const dev::LoggedRequest resumed = downloads().back();
    EXPECT_EQ(resumed.header("Range"), "bytes=" + QByteArray::number(kept) + '-');
    EXPECT_FALSE(resumed.header("If-Range").isEmpty());
    // The range was requested, but the condition beside it no longer held, so the answer is the
    // whole file with 200 and not a part with 206.
    EXPECT_EQ(resumed.status, 200);
}

// A partial files' folder on a full disk: the download says so and names that folder, not the
// download folder, which it never reached.
TEST_F(FileDownloadJobTest, AFullPartialsFolderSaysTheDiskIsFull)
{
    const QString partials = m_services.partialFilesFolder;
    // Mounting needs privileges that a test run often lacks; the test is then skipped, not failed.
    // The 1 MiB file system goes over the partial files' folder before the job opens anything
    // there.
    if (::mount("tmpfs", QFile::encodeName(partials).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") != 0)
        GTEST_SKIP() << "a small file system cannot be mounted here: " << std::strerror(errno);
    // Unmounts on each way out, including a failed ASSERT. It is declared before the job and so
    // destroyed after the test's own reference to it; MNT_DETACH lets the unmount succeed even if
    // a file there is still open.
    struct Unmount
    {
        QString path;
        ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
    } unmount{partials};

    // Twice the size of the file system, so the space runs out during the transfer.
    const QString id = upload(QStringLiteral("large.bin"), randomBytes(2 * 1024 * 1024));
    const auto job = fileJob(id, QStringLiteral("large.bin"));
    // The clock is never advanced here, so reaching the end also shows that a full disk is not
    // treated as a failure to retry.
    ASSERT_TRUE(runToEnd(job));
    ASSERT_TRUE(job->error());
    EXPECT_EQ(job->error()->localizedDescription(), L10n::downloadErrorDiskFull(QStringLiteral("large.bin"), partials));
    EXPECT_EQ(job->error()->code(), FileMover::WriteOutOfSpace);
    EXPECT_TRUE(destinationNames().isEmpty());
    EXPECT_TRUE(partialFiles().isEmpty());
}

TEST_F(FileDownloadJobTest, APauseWhileARetryWaitsWithdrawsTheRetry)
{
    const QByteArray bytes = randomBytes(1024 * 1024);
    const QString id = upload(QStringLiteral("retry.bin"), bytes);
    m_service.faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/download/.*")).dropMidBody().times(1));
    const auto job = fileJob(id, QStringLiteral("retry.bin"));
    job->resume();
    ASSERT_TRUE(retryPending(*job, 1));
    const qint64 kept = job->totalBytesWritten();
    job->pause();
    ASSERT_TRUE(reaches(*job, DownloadJobState::suspended));
    EXPECT_FALSE(job->error());
    // The pause has to remove the scheduled retry itself, not just change the state.
    EXPECT_EQ(m_clock->activeTimerCount(), 0);
    // Twice the longest retry delay of 300 s, so a retry left behind would certainly come due.
    m_clock->advance(600s);
    spinFor(50ms); // a grace period: a request that should not come has no sign
    // The network stack may send the cut request once more by itself as the connection drops,
    // and that copy may reach the service only after the pause. No attempt of the job's own
    // comes: one would ask for the kept bytes' range and add to them.
    // (The service adds the connection's addresses to the headers it logs; they are not sent.)
    const auto sent = [](const dev::LoggedRequest &request) {
        QList<QPair<QByteArray, QByteArray>> headers = request.headers;
        headers.removeIf([](const auto &header) { return header.first.startsWith("LOCAL_") || header.first.startsWith("REMOTE_"); });
        return headers;
    };
    const auto requests = downloads();
    ASSERT_FALSE(requests.empty());
    // The first request and at most one repetition by the network stack. The loop below checks
    // that a second one is an exact copy, without the range that a retry by the job would carry.
    EXPECT_LE(requests.size(), 2u);
    for (const dev::LoggedRequest &request : requests) {
        EXPECT_EQ(request.target, requests.front().target);
        EXPECT_EQ(sent(request), sent(requests.front())) << "Range: " << request.header("Range").toStdString();
    }
    EXPECT_EQ(job->totalBytesWritten(), kept);
    EXPECT_EQ(job->state(), DownloadJobState::suspended);

    job->resume();
    ASSERT_TRUE(reaches(*job, DownloadJobState::completed));
    EXPECT_FALSE(job->error());
    EXPECT_EQ(destinationBytes(QStringLiteral("retry.bin")), bytes);
    // Withdrawing the retry did not cost the bytes: the new start continues where the cut transfer
    // ended.
    EXPECT_EQ(downloads().back().header("Range"), "bytes=" + QByteArray::number(kept) + '-');

    // A pause outside a running transfer changes nothing.
    job->pause();
    spinFor(50ms); // a grace period: a change that should not come has no sign
    EXPECT_EQ(job->state(), DownloadJobState::completed);
    EXPECT_FALSE(job->error());
}

TEST_F(FileDownloadJobTest, ACancelEndsTheJobForGoodAndDropsTheBytes)
{
    const QString id = upload(QStringLiteral("cancelled.bin"), randomBytes(1024 * 1024));
    DownloadEndpoints::setBytesPerSecond(m_service.state(), 256 * 1024);
    const auto job = fileJob(id, QStringLiteral("cancelled.bin"));
    job->resume();
    // Cancelled with bytes already on disk, so that there is a partial file to remove.
    ASSERT_TRUE(waitUntil([&] { return job->totalBytesWritten() > 0; }));
    job->cancel();
    ASSERT_TRUE(reaches(*job, DownloadJobState::completed));
    // A cancel ends in the same state as a success or a failure. isCancelled() is what sets it
    // apart, as there is no error either.
    EXPECT_TRUE(job->isCancelled());
    EXPECT_FALSE(job->error());
    EXPECT_TRUE(partialFiles().isEmpty());
    EXPECT_TRUE(destinationNames().isEmpty());

    // A later start does nothing and asks the service nothing.
    job->resume();
    spinFor(100ms); // a grace period: a request that should not come has no sign
    EXPECT_EQ(job->state(), DownloadJobState::completed);
    // The one request comes from the first start.
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/files/.*/token")), 1);

    // A job cancelled before it started ends the same way.
    const auto unstarted = fileJob(QStringLiteral("101"), QStringLiteral("Welcome.txt"));
    unstarted->cancel();
    ASSERT_TRUE(reaches(*unstarted, DownloadJobState::completed));
    EXPECT_TRUE(unstarted->isCancelled());
}

TEST_F(FileDownloadJobTest, VerificationWaitsForTheHash)
{
    // The small file arrives well within the 800 ms, so the job has its bytes and must wait in
    // verifying, long enough for the test to see it there.
    m_service.faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/files/.*/hash")).after(800ms).times(1));
    const auto job = fileJob(QStringLiteral("101"), QStringLiteral("Welcome.txt"));
    job->resume();
    ASSERT_TRUE(reaches(*job, DownloadJobState::verifying));
    // An unverified file must not show in the destination, not even for a moment.
    EXPECT_TRUE(destinationNames().isEmpty());
    // A pause is for running transfers only.
    job->pause();
    // Had the pause taken effect, the job would sit in suspended and this wait would run out.
    ASSERT_TRUE(reaches(*job, DownloadJobState::completed));
    EXPECT_FALSE(job->error());
    EXPECT_EQ(destinationBytes(QStringLiteral("Welcome.txt")), demoBytes(QStringLiteral("files/welcome.txt")));
}

TEST_F(FileDownloadJobTest, ANewStartForgetsTheFailedHashAndKeepsTheBytes)
{
    const QByteArray bytes = randomBytes(200 * 1024);
    const QString id = upload(QStringLiteral("hash.bin"), bytes);
    m_service.faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/files/.*/hash")).respondWith(500).times(1));
    const auto job = fileJob(id, QStringLiteral("hash.bin"));
    // A failed hash request is not retried: the job ends with an error although the transfer
    // itself succeeded. The clock stays still throughout this test.
    ASSERT_TRUE(runToEnd(job));
    ASSERT_TRUE(job->error());
    EXPECT_TRUE(destinationNames().isEmpty());
    // The bytes were never found wrong, just not checked, so they stay for the next start.
    EXPECT_EQ(partialFiles().size(), 1);

    // The kept bytes are the whole file: the range is answered 416 with that size, and only
    // the new hash decides.
    job->resume();
    // Right after resume() the job can still show completed from the first run. Waiting for the
    // second transfer request as well keeps that old state from being taken for the new result.
    ASSERT_TRUE(waitUntil([&] { return job->state() == DownloadJobState::completed && downloads().size() == 2; }));
    ASSERT_TRUE(reaches(*job, DownloadJobState::completed));
    EXPECT_FALSE(job->error());
    // The file has 204800 bytes, numbered 0 to 204799. The request starts at 204800, behind the
    // last byte, so there is nothing to send and the service answers 416.
    EXPECT_EQ(downloads().at(1).status, 416);
    EXPECT_EQ(destinationBytes(QStringLiteral("hash.bin")), bytes);
    EXPECT_TRUE(partialFiles().isEmpty());
}

TEST_F(FileDownloadJobTest, AFileOfAFolderDownloadSendsNoUsageEvent)
{
    const auto job = fileJob(QStringLiteral("101"), QStringLiteral("Welcome.txt"));
    // Set before the start, as the event is sent when the job ends. The same file downloaded by
    // itself does record one.
    job->setIsPartOfFolderDownload(true);
    ASSERT_TRUE(runToEnd(job));
    EXPECT_FALSE(job->error());
    EXPECT_TRUE(m_events.isEmpty());
}

TEST_F(FileDownloadJobTest, FoldersThatCannotTakeTheFileEndTheJob)
{
    // No destination folder: the verified file has nowhere to go.
    const QString missing = m_destination + QStringLiteral("/missing");
    // Created directly because fileJob() would use the fixture's own destination.
    const auto lost = FileDownloadJob::create(QStringLiteral("101"), QStringLiteral("Welcome.txt"), QUrl::fromLocalFile(missing), m_services);
    ASSERT_TRUE(runToEnd(lost));
    ASSERT_TRUE(lost->error());
    EXPECT_EQ(lost->error()->localizedDescription(), L10n::downloadErrorCannotSave(QStringLiteral("Welcome.txt")));
    // The job reports the missing folder and does not create it.
    EXPECT_FALSE(QFile::exists(missing));
    // After this failure the partial file is removed, even though its contents had passed the
    // check.
    EXPECT_TRUE(partialFiles().isEmpty());

    // No place for the unfinished file: nothing is fetched, and nothing tried again.
    QFile blocker(scratchDir(QStringLiteral("blocked")) + QStringLiteral("/file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Changed before the next job is created, so that the job gets the blocked path with its
    // services.
    m_services.partialFilesFolder = blocker.fileName() + QStringLiteral("/partials");
    const auto unwritable = fileJob(QStringLiteral("101"), QStringLiteral("Welcome.txt"));
    ASSERT_TRUE(runToEnd(unwritable));
    ASSERT_TRUE(unwritable->error());
    EXPECT_EQ(unwritable->error()->localizedDescription(), L10n::downloadErrorCannotSave(QStringLiteral("Welcome.txt")));
    // With no timer active, the failure was final and not queued for another attempt.
    EXPECT_EQ(m_clock->activeTimerCount(), 0);
    EXPECT_TRUE(destinationNames().isEmpty());
}

} // namespace
