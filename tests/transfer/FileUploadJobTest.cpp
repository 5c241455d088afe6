// File upload jobs against the local service: the whole road to the stored file, the faults on
// the way, pauses, changes of the file and requests that never answer.

#include "UploadTestSupport.h"

#include "transfer/retry/MaximumRetriesError.h"
#include "transfer/upload/job/OpenUploadRecord.h"
#include "transfer/upload/model/UploadError.h"

#include "KVTRestClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

using namespace ferrow;
using ferrow::dev::Fault;
using ferrow::test::waitUntil;

namespace {

class FileUploadJobTest : public ferrow::test::UploadFixture
{
protected:
    // Runs the job to its end, moving the clock past its retries.
    bool runToEnd(const std::shared_ptr<FileUploadJob> &job, std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        job->resume();
        return driveUntil([&] { return job->isTerminated(); }, timeout);
    }

    std::optional<UploadError> uploadError(const FileUploadJob &job)
    {
        const auto error = job.error();
        return error ? UploadError::from(*error) : std::nullopt;
    }

    bool stored(const QString &name) { return !downloadedSha1(name).isEmpty(); }

    // The open uploads recorded.
    int records() { return int(QDir(recordsFolder()).entryList(QDir::Files | QDir::Hidden).size()); }
};

TEST_F(FileUploadJobTest, FilesOfEverySizeArriveByteForByte)
{
    struct Case
    {
        const char *name;
        qint64 size;
        bool lowerCaseETag; // the storage writes its header as "etag"
    };
    const Case cases[] = {
        {"empty.bin", 0, false},
        {"one byte.bin", 1, true},
        {"one part.bin", qint64(PartSize), false},
        {"one part and a byte.bin", qint64(PartSize) + 1, true},
        {"eleven parts.bin", 10 * qint64(PartSize) + 1, false}, // ETags go 9, 10, 11, not 1, 10, 11
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_service.log().clear();
        m_service.faults().clear();
        if (c.lowerCaseETag)
            m_service.faults().add(Fault::on("PUT", "/storage/.*").lowerCaseHeaderNames());
        const QString path = makeFile(QString::fromLatin1(c.name), c.size);
        const auto job = makeJob(path);
        ASSERT_TRUE(runToEnd(job));
        EXPECT_FALSE(job->error()) << qPrintable(job->error()->localizedDescription());
        EXPECT_EQ(downloadedSha1(QString::fromLatin1(c.name)), sha1Of(path));

        // One PUT per part, in order, with only the MD5 of ours: no bearer, no device headers.
        const auto parts = FileUploadJob::partition(job->file(), PartSize);
        const auto puts = storagePuts();
        ASSERT_EQ(puts.size(), parts->size());
        QJsonArray expected;
        for (size_t i = 0; i < puts.size(); ++i) {
            const auto &part = (*parts)[i];
            EXPECT_TRUE(puts[i].path.endsWith(QLatin1Char('/') + QString::number(part.order)));
            EXPECT_FALSE(puts[i].hasHeader("Authorization"));
            EXPECT_FALSE(puts[i].hasHeader("X-DEVICE-DIGEST"));
            EXPECT_FALSE(puts[i].hasHeader("X-DEVICE-UUID"));
            EXPECT_TRUE(puts[i].hasHeader("Content-MD5"));
            // The log keeps the length of a part, never its bytes.
            EXPECT_TRUE(puts[i].body.isEmpty());
            EXPECT_EQ(puts[i].bodySize, part.length);
            expected.append(etagOf(path, part.offset, part.length));
        }
        if (c.size == 0) { // the MD5 of no bytes
            EXPECT_EQ(puts.front().header("Content-MD5"), QByteArray("1B2M2Y8AsgTpgAmY7PhCfg=="));
        }
        const auto completion = m_service.log().last("PUT", "/files/s3/multipartupload");
        ASSERT_TRUE(completion);
        EXPECT_EQ(completion->json().value(QStringLiteral("etags")).toArray(), expected);
        EXPECT_EQ(completion->json().value(QStringLiteral("name")).toString(), QString::fromLatin1(c.name));
        // The user's own folder "01" is "0" to the service.
        EXPECT_EQ(completion->json().value(QStringLiteral("parent_id")).toString(), QStringLiteral("0"));
        EXPECT_EQ(m_service.log().last("GET", "/items/knock")->queryValue(QStringLiteral("knock_id")), QStringLiteral("0"));
        EXPECT_EQ(aborts(), 0);
    }
}

TEST_F(FileUploadJobTest, ThreeHundredMebibyteParts)
{
    const qint64 size = qint64(FileUploadJob::DefaultPartSize) + 1;
    const QString path = makeFile(QStringLiteral("sparse.img"), size, true);
    const auto job = makeJob(path, std::nullopt);
    EXPECT_EQ(job->defaultPartSize(), FileUploadJob::DefaultPartSize);
    ASSERT_TRUE(runToEnd(job, HeavyWorkBound));
    EXPECT_FALSE(job->error());
    const auto puts = storagePuts();
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(puts[0].bodySize, FileUploadJob::DefaultPartSize);
    EXPECT_EQ(puts[1].bodySize, 1u);
    EXPECT_EQ(downloadedSha1(QStringLiteral("sparse.img")), sha1Of(path));
}

TEST_F(FileUploadJobTest, AHangUpAndAServerErrorOnPartsAreRetried)
{
    const QString path = makeFile(QStringLiteral("three parts.bin"), 2 * qint64(PartSize) + 1000);
    m_service.faults().add(Fault::on("PUT", "/storage/.*/2").hangUpAfterBodyBytes(64 * 1024).times(1));
    m_service.faults().add(Fault::on("PUT", "/storage/.*/3").respondWith(500, "<Error/>", "application/xml").times(1));
    const auto job = makeJob(path);
    ASSERT_TRUE(runToEnd(job));
    EXPECT_FALSE(job->error());
    EXPECT_EQ(storagePuts(1).size(), 1u);
    EXPECT_EQ(storagePuts(2).size(), 2u);
    EXPECT_EQ(storagePuts(3).size(), 2u);
    EXPECT_TRUE(storagePuts(2).front().dropped);
    EXPECT_EQ(job->retryCount(), 1);
    EXPECT_EQ(downloadedSha1(QStringLiteral("three parts.bin")), sha1Of(path));
}

TEST_F(FileUploadJobTest, APartFailsAfterItsIdleTimeNotAfterItsWholeTime)
{
    // A part that keeps moving may take longer than the idle time (3 s against 1.5 s; larger than
    // what the connection's buffers hold, so that the bytes keep going out); one whose answer
    // stalls may not.
    constexpr qint64 Large = 48 * 1024 * 1024;
    const QString path = makeFile(QStringLiteral("slow.bin"), Large + 1);
    m_service.faults().add(Fault::on("PUT", "/storage/.*/1").slowBody(16 * 1024 * 1024).times(1));
    const int stall = m_service.faults().add(Fault::on("PUT", "/storage/.*/2").after(std::chrono::seconds(3)).times(1));
    FileUploadJob::Options options;
    options.client = &m_callbacks;
    options.clock = m_clock;
    options.partSize = Large;
    options.transferTimeout = std::chrono::milliseconds(1500);
    const auto job = FileUploadJob::create(File::create(path), QStringLiteral("01"), nullptr, options);
    ASSERT_TRUE(runToEnd(job));
    EXPECT_FALSE(job->error());
    EXPECT_EQ(m_service.faults().appliedCount(stall), 1);
    EXPECT_EQ(storagePuts(1).size(), 1u);
    EXPECT_EQ(storagePuts(2).size(), 2u);
    EXPECT_EQ(job->retryCount(), 1);
    EXPECT_EQ(downloadedSha1(QStringLiteral("slow.bin")), sha1Of(path));
}

TEST_F(FileUploadJobTest, AClientErrorOnCompletionEndsTheJobWithOneAbort)
{
    const QString path = makeFile(QStringLiteral("refused.bin"), 1000);
    m_service.faults().add(Fault::on("PUT", "/files/s3/multipartupload")
                               .respondWithJson(403, QJsonObject{{QStringLiteral("code"), QStringLiteral("forbidden_403")},
                                                                 {QStringLiteral("message"), QStringLiteral("No.")}}));
    const auto job = makeJob(path);
    ASSERT_TRUE(runToEnd(job));
    const auto error = uploadError(*job);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), UploadError::Kind::httpClientError);
    EXPECT_EQ(m_service.log().count("PUT", "/files/s3/multipartupload"), 1);
    // The job waits for the abort's answer no longer than a second of its clock.
    EXPECT_TRUE(waitUntil([&] { return aborts() == 1; }));
    const auto abort = m_service.log().last("DELETE", "/files/s3/multipartupload");
    EXPECT_EQ(abort->queryValue(QStringLiteral("parent_id")), QStringLiteral("0"));
    EXPECT_EQ(abort->query.queryItemValue(QStringLiteral("s3key"), QUrl::FullyDecoded), job->s3Key());
    EXPECT_FALSE(stored(QStringLiteral("refused.bin")));
}

TEST_F(FileUploadJobTest, ACompletionWhoseAnswerWasLostCountsWhenTheServiceHoldsTheFile)
{
    // The completion runs and its answer is cut; asked again, the service knows the upload no
    // more. The file it holds is the job's: the job ends well, without an abort.
    const QString path = makeFile(QStringLiteral("unanswered.bin"), qint64(PartSize) + 10);
    m_service.faults().add(Fault::on("PUT", "/files/s3/multipartupload").dropMidBody().times(1));
    const auto job = makeJob(path);
    ASSERT_TRUE(runToEnd(job));
    EXPECT_FALSE(job->error()) << job->error()->debugDescription().toStdString();
    EXPECT_EQ(downloadedSha1(QStringLiteral("unanswered.bin")), sha1Of(path));
    EXPECT_EQ(aborts(), 0);

    // A file of that name and size with other bytes is not the job's: it is sent again, in a
    // new upload, rather than taken for its own.
    ASSERT_TRUE(QDir(QFileInfo(path).absolutePath()).mkpath(QStringLiteral("other")));
    const QString other = makeFile(QStringLiteral("other/unanswered.bin"), qint64(PartSize) + 10, true);
    m_service.log().clear();
    m_service.faults().add(Fault::on("PUT", "/files/s3/multipartupload")
                               .respondWithJson(404, QJsonObject{{QStringLiteral("code"), QStringLiteral("not_found")},
                                                                 {QStringLiteral("message"), QStringLiteral("No such upload.")}})
                               .times(1));
    const auto again = makeJob(other);
    ASSERT_TRUE(runToEnd(again));
    EXPECT_FALSE(again->error());
    EXPECT_EQ(m_service.log().count("POST", "/files/s3/multipartupload"), 2);
    EXPECT_EQ(downloadedSha1(QStringLiteral("unanswered.bin")), sha1Of(other));
}

TEST_F(FileUploadJobTest, OnlyTransientFailuresAreRetriedAForgottenUploadIsOpenedAgain)
{
    struct Case
    {
        const char *name;
        QString method;
        QString path;
        int status;
        int times;           // how often the fault answers; -1: always
        bool succeeds;
        int uploadsOpened;
        qint64 retries;
    };
    const Case cases[] = {
        // The service restarted and forgot the key: a new upload, not 100 more tries; the
        // forgotten one is aborted all the same.
        {"part URL 404 once", "GET", "/files/s3/multipartupload/url", 404, 1, true, 2, 1},
        {"completion 404 once", "PUT", "/files/s3/multipartupload", 404, 1, true, 2, 1},
        {"part URL 429 once", "GET", "/files/s3/multipartupload/url", 429, 1, true, 1, 1},
        {"part URL 503 once", "GET", "/files/s3/multipartupload/url", 503, 1, true, 1, 1},
        // A refusal for good ends the job at once, with the answer.
        {"part 403", "PUT", "/storage/.*", 403, -1, false, 1, 0},
        {"part URL 403", "GET", "/files/s3/multipartupload/url", 403, -1, false, 1, 0},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_service.log().clear();
        m_service.faults().clear();
        const QString name = QStringLiteral("faulty %1.bin").arg(index++);
        const QString path = makeFile(name, 1000);
        dev::Fault fault = Fault::on(c.method, c.path)
                               .respondWithJson(c.status, QJsonObject{{QStringLiteral("type"), QStringLiteral("error")},
                                                                      {QStringLiteral("status"), c.status},
                                                                      {QStringLiteral("code"), QStringLiteral("refused")},
                                                                      {QStringLiteral("message"), QStringLiteral("No.")}});
        if (c.times > 0)
            fault.times(c.times);
        m_service.faults().add(fault);
        const auto job = makeJob(path);
        ASSERT_TRUE(runToEnd(job));
        EXPECT_EQ(!job->error(), c.succeeds) << (job->error() ? job->error()->debugDescription().toStdString() : std::string());
        EXPECT_EQ(m_service.log().count("POST", "/files/s3/multipartupload"), c.uploadsOpened);
        EXPECT_EQ(job->retryCount(), c.retries);
        EXPECT_EQ(stored(name), c.succeeds);
        if (!c.succeeds) {
            const auto error = uploadError(*job);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), UploadError::Kind::httpClientError);
            EXPECT_TRUE(error->localizedDescription().startsWith(QString::number(c.status))) << error->localizedDescription().toStdString();
        }
        // Every upload the job abandoned was aborted; the records go with the answers. A record
        // may not be on disk yet when the job ends (it is written off the queue, and the abort
        // waits for it).
        const int abandoned = c.uploadsOpened - (c.succeeds ? 1 : 0);
        EXPECT_TRUE(waitUntil([&] { return records() == 0 && aborts() >= abandoned; }));
        EXPECT_EQ(aborts(), abandoned);
        EXPECT_EQ(openUploads(), QStringList());
    }
}

TEST_F(FileUploadJobTest, AnUploadForgottenAgainEndsTheJobAndLeavesNoUploadOpen)
{
    struct Case
    {
        const char *name;
        QString method;
        QString path;
        QByteArray body;
        QByteArray type;
    };
    // Parts that keep being refused as unknown, as a service or a storage that lost the upload
    // answers.
    const Case cases[] = {
        {"part URL 404", "GET", "/files/s3/multipartupload/url",
         R"({"code":"not_found","message":"No such upload."})", "application/json"},
        {"part 404", "PUT", "/storage/.*",
         "<Error><Code>NoSuchUpload</Code><Message>The specified upload does not exist.</Message></Error>", "application/xml"},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_service.log().clear();
        m_service.faults().clear();
        const QString path = makeFile(QStringLiteral("lost %1.bin").arg(index++), 1000);
        m_service.faults().add(Fault::on(c.method, c.path).respondWith(404, c.body, c.type));
        const auto job = makeJob(path);
        ASSERT_TRUE(runToEnd(job));
        // One new upload after the first was forgotten, then the end with what happened.
        EXPECT_EQ(m_service.log().count("POST", "/files/s3/multipartupload"), 2);
        EXPECT_EQ(job->retryCount(), 1);
        const auto error = uploadError(*job);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), UploadError::Kind::unexpected);
        EXPECT_EQ(error->localizedDescription(), QStringLiteral("the service lost the upload twice (404): the file was not stored"));
        // Both uploads were aborted: the service holds neither. The last record may not be on
        // disk yet when the job ends (it is written off the queue, and the abort waits for it).
        EXPECT_TRUE(waitUntil([&] { return records() == 0 && aborts() >= 2; }));
        EXPECT_EQ(aborts(), 2);
        EXPECT_EQ(openUploads(), QStringList());
    }
}

TEST_F(FileUploadJobTest, AnUploadLeftOpenByAnEndedRunIsAbortedByTheNextJob)
{
    // Uploads as runs leave them: one whose process ended (killed: its record is no longer
    // held), one of a job still running.
    QStringList keys;
    for (int i = 0; i < 2; ++i) {
        m_callbacks.createMultipartUpload(QStringLiteral("0"), [&](const QString &key) { keys << key; }, [](const Error &) {});
        ASSERT_TRUE(waitUntil([&] { return keys.size() == i + 1; }));
    }
    OpenUploadRecord::record(recordsFolder(), QStringLiteral("0"), keys[0]).reset();
    const auto running = OpenUploadRecord::record(recordsFolder(), QStringLiteral("0"), keys[1]);
    ASSERT_TRUE(running);
    ASSERT_EQ(records(), 2);

    // The next job's start aborts the ended run's upload, whose record goes with the answer;
    // the job's own upload is recorded while it is open.
    const int slow = m_service.faults().add(Fault::on("PUT", "/storage/.*").after(std::chrono::seconds(3)));
    const auto job = makeJob(makeFile(QStringLiteral("next.bin"), 1000));
    job->resume();
    ASSERT_TRUE(waitUntil([&] { return !job->s3Key().isEmpty(); }));
    EXPECT_TRUE(waitUntil([&] { return records() == 2; }));
    m_service.faults().remove(slow);
    ASSERT_TRUE(driveUntil([&] { return job->isTerminated(); }));
    EXPECT_FALSE(job->error());

    // Completed: its record goes too (off the queue); the running one's stays, and its upload
    // open.
    EXPECT_TRUE(waitUntil([&] { return records() == 1; }));
    const auto abort = m_service.log().last("DELETE", "/files/s3/multipartupload");
    ASSERT_TRUE(abort);
    EXPECT_EQ(abort->query.queryItemValue(QStringLiteral("s3key"), QUrl::FullyDecoded), keys[0]);
    EXPECT_EQ(aborts(), 1);
    EXPECT_FALSE(isOpen(keys[0]));
    EXPECT_TRUE(isOpen(keys[1]));
}

TEST_F(FileUploadJobTest, AnUploadWhoseRecordACrashLeftUnderItsTemporaryNameIsAbortedByTheNextJob)
{
    // A crash after the record's contents were on disk but before its name was: the record
    // comes back under the name it was written with. Beside it, one a crash left empty.
    QString key;
    m_callbacks.createMultipartUpload(QStringLiteral("0"), [&](const QString &opened) { key = opened; }, [](const Error &) {});
    ASSERT_TRUE(waitUntil([&] { return !key.isEmpty(); }));
    OpenUploadRecord::record(recordsFolder(), QStringLiteral("0"), key).reset();
    const QDir records(recordsFolder());
    const QStringList written = records.entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(written.size(), 1);
    ASSERT_TRUE(QFile::rename(records.filePath(written[0]), records.filePath(QStringLiteral(".new-left"))));
    ASSERT_TRUE(QFile(records.filePath(QStringLiteral(".new-empty"))).open(QIODevice::WriteOnly));

    const auto job = makeJob(makeFile(QStringLiteral("after the crash.bin"), 1000));
    ASSERT_TRUE(runToEnd(job));
    EXPECT_FALSE(job->error());
    EXPECT_TRUE(waitUntil([&] { return !isOpen(key); }));
    EXPECT_TRUE(waitUntil([&] { return records.entryList(QDir::Files | QDir::Hidden) == QStringList{QStringLiteral(".new-empty")}; }));
}

TEST_F(FileUploadJobTest, ARefusedAnnouncementEndsTheJobWithoutAnUpload)
{
    // A folder of that name is in the way: the service refuses at once, nothing is opened.
    const QString path = makeFile(QStringLiteral("Photos"), 10);
    const auto job = makeJob(path);
    ASSERT_TRUE(runToEnd(job));
    const auto error = uploadError(*job);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), UploadError::Kind::httpClientError);
    EXPECT_EQ(m_service.log().count("POST", "/files/s3/multipartupload"), 0);
    EXPECT_EQ(aborts(), 0);
    EXPECT_EQ(m_service.log().count("GET", "/items/knock"), 1);
}

TEST_F(FileUploadJobTest, ExhaustedRetriesSuspendAndTheResumeSendsOnlyWhatIsMissing)
{
    const QString path = makeFile(QStringLiteral("stubborn.bin"), qint64(PartSize) + 1);
    const int fault = m_service.faults().add(Fault::on("PUT", "/storage/.*/2").respondWith(503, "<Error/>", "application/xml"));
    const auto job = makeJob(path);
    job->resume();
    ASSERT_TRUE(driveUntil([&] { return job->isSuspended(); }, std::chrono::seconds(90)));
    EXPECT_EQ(m_service.faults().appliedCount(fault), 101);
    EXPECT_EQ(job->cancelledState(), &FileUploadRunningState::shared());
    ASSERT_TRUE(job->error());
    const auto exhausted = MaximumRetriesError::from(*job->error());
    ASSERT_TRUE(exhausted);
    EXPECT_EQ(exhausted->limit(), 100);

    m_service.faults().remove(fault);
    job->resume();
    ASSERT_TRUE(driveUntil([&] { return job->isTerminated(); }));
    EXPECT_FALSE(job->error());
    EXPECT_EQ(storagePuts(1).size(), 1u);
    EXPECT_EQ(job->retryCount(), 0);
    EXPECT_EQ(downloadedSha1(QStringLiteral("stubborn.bin")), sha1Of(path));
}

TEST_F(FileUploadJobTest, APauseWhileRunningResendsNoFinishedPart)
{
    const QString path = makeFile(QStringLiteral("paused.bin"), 2 * qint64(PartSize) + 1);
    m_service.faults().add(Fault::on("PUT", "/storage/.*/2").slowBody(512 * 1024).times(1));
    const auto job = makeJob(path);
    job->resume();
    ASSERT_TRUE(waitUntil([&] { return storagePuts(2).size() == 1; }));
    job->pause();
    ASSERT_TRUE(waitForState(*job, FileUploadSuspendedState::shared()));
    EXPECT_EQ(job->cancelledState(), &FileUploadRunningState::shared());
    EXPECT_EQ(job->etags().size(), 1u);
    EXPECT_FALSE(job->s3Key().isEmpty());

    job->resume();
    ASSERT_TRUE(driveUntil([&] { return job->isTerminated(); }));
    EXPECT_FALSE(job->error());
    EXPECT_EQ(storagePuts(1).size(), 1u);
    EXPECT_EQ(storagePuts(3).size(), 1u);
    EXPECT_EQ(downloadedSha1(QStringLiteral("paused.bin")), sha1Of(path));
}

TEST_F(FileUploadJobTest, AFileChangedWhilePausedOrCutShortIsNotStored)
{
    struct Case
    {
        const char *name;
        bool whilePaused;
    };
    for (const Case c : {Case{"changed.bin", true}, Case{"shrunk.bin", false}}) {
        SCOPED_TRACE(c.name);
        m_service.log().clear();
        m_service.faults().clear();
        m_service.faults().add(Fault::on("PUT", "/storage/.*/2").slowBody(512 * 1024).times(1));
        const QString name = QString::fromLatin1(c.name);
        const QString path = makeFile(name, 3 * qint64(PartSize));
        const auto job = makeJob(path);
        job->resume();
        ASSERT_TRUE(waitUntil([&] { return storagePuts(2).size() == 1; }));
        if (c.whilePaused) {
            job->pause();
            ASSERT_TRUE(waitForState(*job, FileUploadSuspendedState::shared()));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write("more");
            file.close();
            job->resume();
        } else {
            // Cut inside the part being sent.
            ASSERT_TRUE(QFile(path).resize(qint64(PartSize) + 10));
        }
        ASSERT_TRUE(driveUntil([&] { return job->isTerminated(); }));
        const auto error = uploadError(*job);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), UploadError::Kind::fileModified);
        // The job waits for the abort's answer no longer than a second of its clock.
    EXPECT_TRUE(waitUntil([&] { return aborts() == 1; }));
        EXPECT_EQ(m_service.log().count("PUT", "/files/s3/multipartupload"), 0);
        EXPECT_FALSE(stored(name));
    }
}

TEST_F(FileUploadJobTest, ControlsActInTheOrderTheyWereGiven)
{
    // Paused before it ever ran: it continues from the initial state.
    const QString path = makeFile(QStringLiteral("ordered.bin"), 100);
    const auto job = makeJob(path);
    job->pause();
    ASSERT_TRUE(waitForState(*job, FileUploadSuspendedState::shared()));
    EXPECT_EQ(job->cancelledState(), &FileUploadInitialState::shared());

    // A continuation and a pause given at once act in that order: the job is paused where the
    // continuation took it.
    job->resume();
    job->pause();
    ASSERT_TRUE(waitUntil([&] { return job->isSuspended() && job->cancelledState() != &FileUploadInitialState::shared(); }));
    EXPECT_EQ(job->cancelledState(), &FileUploadPrecheckingState::shared());
    job->resume();
    ASSERT_TRUE(driveUntil([&] { return job->isTerminated(); }));
    EXPECT_FALSE(job->error());
    EXPECT_EQ(downloadedSha1(QStringLiteral("ordered.bin")), sha1Of(path));

    // A second pause, a resume of a finished job: warnings only.
    job->pause();
    job->resume();
    ferrow::test::spinFor(std::chrono::milliseconds(50)); // a grace period: a change that must not come has no sign
    EXPECT_TRUE(job->isTerminated());
    EXPECT_FALSE(job->error());
}

TEST_F(FileUploadJobTest, ACancelMeetingTheCompletionWaitsForItsAnswer)
{
    const QString path = makeFile(QStringLiteral("late cancel.bin"), 100);
    m_service.faults().add(Fault::on("PUT", "/files/s3/multipartupload").after(std::chrono::milliseconds(500)));
    const auto job = makeJob(path);
    job->resume();
    ASSERT_TRUE(waitUntil([&] { return m_service.log().count("PUT", "/files/s3/multipartupload") == 1; }));
    job->cancel();
    ASSERT_TRUE(driveUntil([&] { return job->isTerminated(); }));
    // The file was stored before the cancel could act: the job says so, nothing is aborted.
    EXPECT_TRUE(job->isValidated());
    EXPECT_FALSE(job->error());
    EXPECT_EQ(aborts(), 0);
    EXPECT_EQ(downloadedSha1(QStringLiteral("late cancel.bin")), sha1Of(path));
}

TEST_F(FileUploadJobTest, RequestsTheClientAbandonsReleaseThePauseAndThePart)
{
    // A pause waits for the announcement; the client's logout lets go of it without an answer.
    const QString path = makeFile(QStringLiteral("abandoned.bin"), 100);
    m_service.faults().add(Fault::on("GET", "/items/knock").after(std::chrono::seconds(5)));
    const auto job = makeJob(path);
    job->resume();
    ASSERT_TRUE(waitUntil([&] { return m_service.log().count("GET", "/items/knock") == 1; }));
    job->pause();
    ASSERT_TRUE(waitForState(*job, FileUploadSuspendingState::shared()));
    m_client.logout();
    ASSERT_TRUE(waitForState(*job, FileUploadSuspendedState::shared()));
    EXPECT_EQ(job->cancelledState(), &FileUploadPrecheckingState::shared());
}

TEST_F(FileUploadJobTest, APresignTheClientAbandonsEndsThePart)
{
    const QString path = makeFile(QStringLiteral("presign.bin"), 100);
    m_service.faults().add(Fault::on("GET", "/files/s3/multipartupload/url").after(std::chrono::seconds(5)));
    const auto job = makeJob(path);
    job->resume();
    ASSERT_TRUE(waitUntil([&] { return m_service.log().count("GET", "/files/s3/multipartupload/url") == 1; }));
    m_client.logout();
    // The run ends without the part's ETag and waits to be retried.
    ASSERT_TRUE(waitUntil([&] { return job->retryCount() == 1; }));
    EXPECT_TRUE(job->isExecuting());
    EXPECT_TRUE(job->etags().empty());
}

} // namespace
