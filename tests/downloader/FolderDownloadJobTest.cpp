/*
 * Runs folder download jobs against the fixture's demo service and checks their steps, the files
 * on disk, the requests the service logged and the state changes. A job first walks the folder
 * listings to build its steps, then works through those steps in order, and the tests pause,
 * cancel or break it in both phases. They set faults or a byte rate on the service, resume the
 * job, drive it until a condition holds and only then look at the results. The last test needs no
 * service: it hands ready-made steps to the detail controller and checks the rows it shows.
 */
#include "DownloaderTestSupport.h"

#include "downloader/controller/FolderDownloadDetailViewController.h"
#include "downloader/model/job/DownloadError.h"
#include "support/localization/L10n.h"

#include "DownloadEndpoints.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <httplib.h>

#include <future>

using namespace ferrow;
using namespace ferrow::test;
using namespace std::chrono_literals;
using dev::DownloadEndpoints;
using dev::Fault;
using Execution = FolderDownloadStep::Execution;

namespace {

// Jobs must be created through make(): TearDown settles only what is in m_jobs.
class FolderDownloadJobTest : public DownloadFixture
{
protected:
    // A failed ASSERT returns from the test body early and can leave a job running, so jobs are
    // settled here and not at the end of each test.
    void TearDown() override
    {
        // No worker may outlive the service and the client it talks to.
        for (const auto &job : m_jobs)
            EXPECT_TRUE(settle(job));
        DownloadFixture::TearDown();
    }

    std::shared_ptr<FolderDownloadJob> make(const QString &ID, const QString &name)
    {
        m_jobs.push_back(folderJob(ID, name));
        return m_jobs.back();
    }
    // Asks for the state and for an idle worker together, so that the checks that follow cannot
    // race with a worker that has not finished yet.
    bool ended(const FolderDownloadJob &job, DownloadJobState state) { return job.state() == state && !job.isWorking(); }
    // True means only that the job reached completed. A job with failed steps gets there too, so
    // callers look at error() themselves. A job that stops as suspended does not meet the
    // condition, and tests that expect that call drive() with their own. When given, `pauses`
    // collects the waits the job makes on the way.
    bool runToEnd(const std::shared_ptr<FolderDownloadJob> &job, std::vector<std::chrono::milliseconds> *pauses = nullptr)
    {
        job->resume();
        return drive(*job, [&] { return ended(*job, DownloadJobState::completed); }, pauses);
    }
    // Keeps the order of the steps, which the tests compare as well as the paths.
    static QStringList paths(const FolderDownloadJob &job)
    {
        QStringList paths;
        for (const auto &step : job.steps())
            paths << step->path();
        return paths;
    }
    // Counts requests, not successes: three answers of 503 followed by a good one give 4.
    int listings(const QString &ID) { return m_service.log().count(QStringLiteral("GET"), QStringLiteral("/folders/") + ID); }
    // A missing or unreadable file gives an empty array, just as an empty file would, so a
    // comparison proves something only against content that is not empty.
    QByteArray bytesAt(const QString &relative) const
    {
        QFile file(QDir(m_destination).filePath(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // A listing of the folder `ID` that holds `entries` and says it holds `totalCount`.
    static Fault listing(const QString &ID, const QString &name, const QJsonArray &entries, int totalCount)
    {
        // The total is passed apart from the entries so that a listing can claim more than it
        // holds, for example 5 with a single entry.
        return Fault::on(QStringLiteral("GET"), QStringLiteral("/folders/") + ID)
            .respondWithJson(200, QJsonObject{{QStringLiteral("id"), ID},
                                              {QStringLiteral("type"), QStringLiteral("folder")},
                                              {QStringLiteral("name"), name},
                                              {QStringLiteral("item_collection"),
                                               QJsonObject{{QStringLiteral("total_count"), totalCount},
                                                           {QStringLiteral("entries"), entries}}}});
    }
    // The size matters only for files; folders and entries whose totals are not checked leave it
    // at 0.
    static QJsonObject entry(const QString &ID, const QString &type, const QString &name, qint64 size = 0)
    {
        return {{QStringLiteral("id"), ID}, {QStringLiteral("type"), type}, {QStringLiteral("name"), name}, {QStringLiteral("size"), size}};
    }

    // Shared ownership keeps the jobs alive after the test's own pointers are gone, until TearDown
    // has settled them.
    std::vector<std::shared_ptr<FolderDownloadJob>> m_jobs;
};

TEST_F(FolderDownloadJobTest, DemoFoldersArriveAsTheServiceHoldsThem)
{
    const auto captured = std::make_shared<CapturedLog>();
    log::addLogger(captured, log::LevelAll);
    struct Case
    {
        const char *id;
        QString name;
        QStringList steps; // depth first, every folder before its content
        // The local path comes first, then the demo file whose bytes it must hold. The names
        // differ: notes-week14.md is served from files/meeting-notes.md.
        QList<QPair<QString, const char *>> files;
    };
    const Case cases[] = {
        {"200", QStringLiteral("Design Review"),
         {QStringLiteral("Design Review"), QStringLiteral("Design Review/Meetings"),
          QStringLiteral("Design Review/Meetings/notes-week14.md"), QStringLiteral("Design Review/teaser.mp4")},
         {{QStringLiteral("Design Review/Meetings/notes-week14.md"), "files/meeting-notes.md"},
          {QStringLiteral("Design Review/teaser.mp4"), "files/teaser.mp4"}}},
        {"400", QStringLiteral("社内資料"),
         {QStringLiteral("社内資料"), QStringLiteral("社内資料/ガイド.txt"), QStringLiteral("社内資料/規程"),
          QStringLiteral("社内資料/規程/社内規程.txt")},
         {{QStringLiteral("社内資料/ガイド.txt"), "files/guide.txt"}, {QStringLiteral("社内資料/規程/社内規程.txt"), "files/kitei.txt"}}},
    };
    for (const Case &c : cases) {
        const auto job = make(QString::fromLatin1(c.id), c.name);
        // Attached before the job is resumed, or the change to preparing could be missed.
        StateLog states(*job);
        ASSERT_TRUE(runToEnd(job)) << c.id;
        EXPECT_FALSE(job->error()) << c.id;
        EXPECT_FALSE(job->isCancelled());
        EXPECT_EQ(paths(*job), c.steps);
        EXPECT_EQ(job->name(), c.name);
        // A job that ran to its end has let go of its last file job.
        EXPECT_FALSE(job->currentJob());

        QStringList expectedTree;
        qint64 bytes = 0;
        for (const auto &[path, content] : c.files) {
            const QByteArray expected = demoBytes(QString::fromLatin1(content));
            EXPECT_EQ(bytesAt(path), expected) << qPrintable(path);
            bytes += expected.size();
        }
        // tree() marks folders with a trailing slash. Whether a step needs one is read from the
        // disk, and the list is sorted because steps run depth first while tree() is compared in
        // sorted order.
        for (const QString &step : c.steps)
            expectedTree << step + (QFileInfo(QDir(m_destination).filePath(step)).isDir() ? QStringLiteral("/") : QString());
        expectedTree.sort();
        // Both demo folders land in the same destination, so the tree is narrowed to the paths
        // that contain this folder's name.
        EXPECT_EQ(tree(m_destination).filter(c.name), expectedTree);
        // Folders count as steps too: Design Review has two folders and two files, which makes 4.
        // The byte totals below come from the files alone.
        EXPECT_EQ(job->totalCount(), c.steps.size());
        EXPECT_EQ(job->totalBytesExpectedToWrite(), bytes);
        EXPECT_EQ(job->totalBytesWritten(), bytes);
        // State changes may reach the log after the job already reports its end, so wait for the
        // expected number before comparing.
        ASSERT_TRUE(waitUntil([&] { return states.states.size() == 3; }));
        EXPECT_EQ(states.states, (QList<DownloadJobState>{DownloadJobState::preparing, DownloadJobState::running, DownloadJobState::completed}));
    }
    // Taken off before the third job below runs, so that the captured lines cover exactly the two
    // cases and each transition shows up twice.
    log::removeLogger(captured);

    // Every file was checked against the service's hash; one listing per folder.
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/files/.*/hash")), 4);
    for (const char *folder : {"200", "201", "400", "401"})
        EXPECT_EQ(listings(QString::fromLatin1(folder)), 1) << folder;
    EXPECT_TRUE(m_service.log().find(QStringLiteral("GET"), QStringLiteral("/folders/200"))->target.endsWith("?api_version=2"));
    // The folder reports once; its files do not.
    ASSERT_EQ(m_events.size(), 2);
    EXPECT_EQ(m_events.first().first, QStringLiteral("Complete folder downloading"));
    EXPECT_EQ(m_events.first().second, (QVariantMap{{QStringLiteral("Size"), QStringLiteral("< 100 MB")}}));
    const QStringList lines = captured->lines();
    for (const char *change : {"FolderDownloadInitialState -> FolderDownloadPreparingState",
                               "FolderDownloadPreparingState -> FolderDownloadRunningState",
                               "FolderDownloadRunningState -> FolderDownloadCompletedState"})
        EXPECT_EQ(lines.filter(QString::fromLatin1(change)).size(), 2) << change;

    // The same folder again lands beside the first, under a stamped name.
    m_clock->setNow(QDateTime(QDate(2025, 1, 9), QTime(0, 0, 5), Qt::LocalTime));
    const auto again = make(QStringLiteral("200"), QStringLiteral("Design Review"));
    ASSERT_TRUE(runToEnd(again));
    EXPECT_FALSE(again->error());
    EXPECT_EQ(again->name(), QStringLiteral("Design Review 20250109000005"));
    // Only the job's name and the paths carry the stamp; the top step keeps the name the service
    // gave.
    EXPECT_EQ(again->steps().front()->name(), QStringLiteral("Design Review"));
    EXPECT_EQ(paths(*again).last(), QStringLiteral("Design Review 20250109000005/teaser.mp4"));
    EXPECT_EQ(bytesAt(QStringLiteral("Design Review 20250109000005/teaser.mp4")), demoBytes(QStringLiteral("files/teaser.mp4")));
    EXPECT_EQ(bytesAt(QStringLiteral("Design Review/teaser.mp4")), demoBytes(QStringLiteral("files/teaser.mp4")));
}

TEST_F(FolderDownloadJobTest, HundredsOfFilesArriveInOrder)
{
    const auto job = make(QStringLiteral("350"), QStringLiteral("Asset Library"));
    ASSERT_TRUE(runToEnd(job));
    EXPECT_FALSE(job->error());
    // The top folder, 12 batches and 12 * 25 files make 313 steps.
    EXPECT_EQ(job->totalCount(), 1 + 12 + 12 * 25);
    EXPECT_EQ(job->totalBytesWritten(), 12 * 25 * 1536);
    const QStringList expected = paths(*job);
    EXPECT_EQ(expected.at(1), QStringLiteral("Asset Library/Batch 01"));
    EXPECT_EQ(expected.at(2), QStringLiteral("Asset Library/Batch 01/item-001.txt"));
    // Index 0 is the top folder, 1 is Batch 01 and 2 to 26 are its 25 files, so the next batch
    // starts at 27. This pins the depth-first order.
    EXPECT_EQ(expected.at(27), QStringLiteral("Asset Library/Batch 02"));
    // A failed step counts as done as well, so both conditions are needed to show that it
    // succeeded.
    for (const auto &step : job->steps())
        EXPECT_TRUE(step->isDone() && !step->error()) << qPrintable(step->path());
    // One item on disk for each of the 313 steps: nothing is missing and no partial file is left
    // over.
    EXPECT_EQ(tree(m_destination).size(), expected.size());
    EXPECT_EQ(bytesAt(QStringLiteral("Asset Library/Batch 12/item-025.txt")).size(), 1536);
}

TEST_F(FolderDownloadJobTest, APauseInAFileContinuesThatFileWithARange)
{
    // Slows the transfer so that the pause can land in the middle of the last file.
    DownloadEndpoints::setBytesPerSecond(m_service.state(), 512);
    const auto job = make(QStringLiteral("200"), QStringLiteral("Design Review"));
    StateLog states(*job);
    job->resume();
    // The last step, teaser.mp4, is under way.
    std::shared_ptr<DownloadJob> teaser;
    // Waits for at least one byte: with nothing received yet there would be no offset to continue
    // from, and the Range check below would prove nothing.
    ASSERT_TRUE(drive(*job, [&] {
        teaser = job->currentJob();
        return teaser && teaser->ID() == QStringLiteral("203") && teaser->totalBytesWritten() > 0;
    }));
    job->pause();
    ASSERT_TRUE(waitUntil([&] { return ended(*job, DownloadJobState::suspended); }));
    EXPECT_FALSE(job->error());
    EXPECT_EQ(teaser->state(), DownloadJobState::suspended);
    // Read once the worker is idle, so the number no longer moves and can be used to predict the
    // Range header.
    const qint64 kept = teaser->totalBytesWritten();
    EXPECT_LT(kept, 2048);
    // The folder's progress is the finished file plus the part of the current one that was kept.
    EXPECT_EQ(job->totalBytesWritten(), demoBytes(QStringLiteral("files/meeting-notes.md")).size() + kept);
    // The partial content is not visible under the final name until the file is complete.
    EXPECT_FALSE(QFile::exists(QDir(m_destination).filePath(QStringLiteral("Design Review/teaser.mp4"))));

    DownloadEndpoints::setBytesPerSecond(m_service.state(), 0);
    // The logger is added only now, so the skip lines it captures belong to the resumption.
    const auto captured = std::make_shared<CapturedLog>();
    log::addLogger(captured, log::LevelAll);
    job->resume();
    ASSERT_TRUE(drive(*job, [&] { return ended(*job, DownloadJobState::completed); }));
    log::removeLogger(captured);
    EXPECT_FALSE(job->error());
    // The done steps were passed over, and the same file job went on from where it stood.
    EXPECT_EQ(captured->lines().filter(QStringLiteral("skip ")).size(), 3);
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/files/202/token")), 1);
    // The request is open-ended and starts at the first missing byte: with 1000 bytes kept it asks
    // for bytes=1000-. Status 206 confirms that the service sent only the rest.
    EXPECT_EQ(downloads().back().header("Range"), "bytes=" + QByteArray::number(kept) + '-');
    EXPECT_EQ(downloads().back().status, 206);
    // The walk was complete before the pause, so its steps are reused. A pause during the walk
    // makes the job list again, as a later test shows.
    EXPECT_EQ(listings(QStringLiteral("200")), 1);
    EXPECT_EQ(bytesAt(QStringLiteral("Design Review/teaser.mp4")), demoBytes(QStringLiteral("files/teaser.mp4")));
    EXPECT_EQ(bytesAt(QStringLiteral("Design Review/Meetings/notes-week14.md")), demoBytes(QStringLiteral("files/meeting-notes.md")));
    EXPECT_EQ(job->totalBytesWritten(), job->totalBytesExpectedToWrite());
    // The first run contributes four changes, up to suspended, and the resumption three more.
    ASSERT_TRUE(waitUntil([&] { return states.states.size() == 7; }));
    EXPECT_EQ(states.states, (QList<DownloadJobState>{DownloadJobState::preparing, DownloadJobState::running, DownloadJobState::canceling,
                                            DownloadJobState::suspended, DownloadJobState::resuming, DownloadJobState::running,
                                            DownloadJobState::completed}));
}

// The hash request may take a day to answer: a pause while the current file waits for it
// settles at once, and the resumption asks for the hash again without fetching the file again.
TEST_F(FolderDownloadJobTest, APauseWhileAFileWaitsForItsHashSettlesAtOnce)
{
    // The handler runs on the service's side and blocks on the future, which lets the test decide
    // when the first hash request gets its answer.
    auto release = std::make_shared<std::promise<void>>();
    const std::shared_future<void> released = release->get_future().share();
    m_service.faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/files/203/hash"))
                               .respondWith([released](const httplib::Request &, httplib::Response &response) {
                                   // The wait is bounded, so the handler gives up by itself if the
                                   // test never releases it.
                                   released.wait_for(scaled(30s));
                                   response.status = 503;
                               })
                               .times(1));
    const auto job = make(QStringLiteral("200"), QStringLiteral("Design Review"));
    job->resume();
    std::shared_ptr<DownloadJob> teaser;
    const bool verifying = drive(*job, [&] {
        teaser = job->currentJob();
        return teaser && teaser->ID() == QStringLiteral("203") && teaser->state() == DownloadJobState::verifying;
    });
    if (verifying)
        job->pause();
    // The limit is well below the time the handler can hold the request, so a job that waited for
    // the answer before settling would fail here.
    const bool settled = verifying && waitUntil([&] { return ended(*job, DownloadJobState::suspended); }, 5s);
    // The release comes before the assertions. A failed ASSERT leaves the test at once, and the
    // handler would then still be blocked while TearDown runs.
    release->set_value();
    ASSERT_TRUE(verifying);
    ASSERT_TRUE(settled);
    EXPECT_EQ(teaser->state(), DownloadJobState::suspended);
    EXPECT_FALSE(job->error());
    // Remembered so that the equal count after the resumption proves that the file's bytes were
    // not requested a second time.
    const auto fetched = downloads().size();

    ASSERT_TRUE(runToEnd(job));
    EXPECT_FALSE(job->error());
    EXPECT_EQ(bytesAt(QStringLiteral("Design Review/teaser.mp4")), demoBytes(QStringLiteral("files/teaser.mp4")));
    EXPECT_EQ(downloads().size(), fetched);
    // The request that was held up and the one from the resumption.
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/files/203/hash")), 2);
}

TEST_F(FolderDownloadJobTest, APauseWhileListingListsAgainWithTheSameTotals)
{
    const auto job = make(QStringLiteral("400"), QStringLiteral("社内資料"));
    job->resume();
    // The top folder is listed; the walk waits before it asks for 規程.
    ASSERT_TRUE(drive(*job, [&] { return job->totalCount() >= 3 && pausing(*job); }));
    job->pause();
    // A pause wakes the walk at once: no time has to pass.
    ASSERT_TRUE(waitUntil([&] { return ended(*job, DownloadJobState::suspended); }));
    EXPECT_FALSE(job->error());
    EXPECT_EQ(listings(QStringLiteral("401")), 0);
    // The walk creates nothing on disk; folders are made only when the steps run.
    EXPECT_TRUE(tree(m_destination).isEmpty());

    ASSERT_TRUE(runToEnd(job));
    EXPECT_FALSE(job->error());
    EXPECT_EQ(listings(QStringLiteral("400")), 2);
    // The new walk replaces the steps of the one that was broken off. Had the first 3 been kept,
    // the count would be 7 and the byte totals would be too high as well.
    EXPECT_EQ(job->totalCount(), 4);
    const qint64 bytes = demoBytes(QStringLiteral("files/guide.txt")).size() + demoBytes(QStringLiteral("files/kitei.txt")).size();
    EXPECT_EQ(job->totalBytesExpectedToWrite(), bytes);
    EXPECT_EQ(job->totalBytesWritten(), bytes);
    EXPECT_EQ(bytesAt(QStringLiteral("社内資料/規程/社内規程.txt")), demoBytes(QStringLiteral("files/kitei.txt")));
}

TEST_F(FolderDownloadJobTest, PausesAndCancelsSettleTheJob)
{
    // Never started: a cancel ends it without asking the service.
    const auto unstarted = make(QStringLiteral("200"), QStringLiteral("Design Review"));
    unstarted->cancel();
    // No worker exists yet, so the cancel takes effect within the call and there is nothing to
    // wait for.
    EXPECT_EQ(unstarted->state(), DownloadJobState::completed);
    EXPECT_TRUE(unstarted->isCancelled());
    unstarted->resume();
    spinFor(50ms); // a grace period: a start that should not happen has no sign to await
    EXPECT_EQ(unstarted->state(), DownloadJobState::completed);
    EXPECT_EQ(listings(QStringLiteral("200")), 0);

    // A second start of a running job changes nothing; a pause of a paused job ends it.
    const auto twice = make(QStringLiteral("400"), QStringLiteral("社内資料"));
    twice->resume();
    twice->resume();
    ASSERT_TRUE(drive(*twice, [&] { return twice->totalCount() >= 3 && pausing(*twice); }));
    // A second worker would have listed the top folder a second time.
    EXPECT_EQ(listings(QStringLiteral("400")), 1);
    twice->pause();
    ASSERT_TRUE(waitUntil([&] { return ended(*twice, DownloadJobState::suspended); }));
    EXPECT_FALSE(twice->isCancelled());
    twice->pause();
    // The job is idle when the second pause comes, so it ends within the call, and it counts as
    // cancelled.
    EXPECT_EQ(twice->state(), DownloadJobState::completed);
    EXPECT_TRUE(twice->isCancelled());
    EXPECT_FALSE(twice->isWorking());

    // While it waits to go on after a pause, it settles by what was asked.
    for (const bool needsResume : {true, false}) {
        const auto resuming = make(QStringLiteral("400"), QStringLiteral("社内資料"));
        resuming->resume();
        ASSERT_TRUE(drive(*resuming, [&] { return resuming->totalCount() >= 3 && pausing(*resuming); }));
        resuming->pause();
        ASSERT_TRUE(waitUntil([&] { return ended(*resuming, DownloadJobState::suspended); }));
        resuming->resume();
        // Catches the job after the resume but before it has gone back to work, while it is
        // waiting in the resuming state. A pause here leads to suspended again, a cancel to
        // completed.
        ASSERT_TRUE(waitUntil([&] { return resuming->state() == DownloadJobState::resuming && pausing(*resuming); }));
        if (needsResume)
            resuming->pause();
        else
            resuming->cancel();
        const DownloadJobState settled = needsResume ? DownloadJobState::suspended : DownloadJobState::completed;
        ASSERT_TRUE(waitUntil([&] { return ended(*resuming, settled); })) << needsResume;
        EXPECT_EQ(resuming->isCancelled(), !needsResume);
    }

    // A cancel while a file runs stops that file too: it is neither stored nor done.
    DownloadEndpoints::setBytesPerSecond(m_service.state(), 512);
    const auto running = make(QStringLiteral("200"), QStringLiteral("Design Review"));
    running->resume();
    // Waits until the last file has received bytes, so the cancel has a partial file to clean up.
    ASSERT_TRUE(drive(*running, [&] { return running->currentJob() && running->currentJob()->ID() == QStringLiteral("203")
                                             && running->currentJob()->totalBytesWritten() > 0; }));
    running->cancel();
    ASSERT_TRUE(waitUntil([&] { return ended(*running, DownloadJobState::completed); }));
    EXPECT_TRUE(running->isCancelled());
    EXPECT_FALSE(running->error());
    // After a cancel the interrupted file job can still be reached, unlike after a normal end,
    // where currentJob() is empty.
    EXPECT_TRUE(running->currentJob()->isCancelled());
    EXPECT_FALSE(running->steps().back()->isDone());
    EXPECT_FALSE(QFile::exists(QDir(m_destination).filePath(QStringLiteral("Design Review/teaser.mp4"))));
    // A pause keeps the bytes received for the resumption; a cancel leaves no partial file behind.
    EXPECT_TRUE(partialFiles().isEmpty());
}

TEST_F(FolderDownloadJobTest, FailedListingsShareOneBudgetOfRetries)
{
    // Three failures of the top folder, then one of a folder below: the count goes on, so the
    // fourth pause is 2^3 s.
    m_service.faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/folders/200")).respondWith(503).times(3));
    m_service.faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/folders/201")).respondWith(503).times(1));
    const auto job = make(QStringLiteral("200"), QStringLiteral("Design Review"));
    std::vector<std::chrono::milliseconds> pauses;
    ASSERT_TRUE(runToEnd(job, &pauses));
    EXPECT_FALSE(job->error());
    ASSERT_EQ(pauses.size(), 6u);
    // Bounds in milliseconds, in the order of the waits. There is a plain 300 ms before the first
    // request for each of the two folders. Retry n waits 2^n seconds and up to one more, counting
    // from 0: 1 to 2 s, 2 to 3 s, 4 to 5 s. The failure in the second folder continues with 8 to 9
    // s and does not start over at 1.
    const std::pair<qint64, qint64> expected[] = {{300, 300}, {1000, 2000}, {2000, 3000}, {4000, 5000}, {300, 300}, {8000, 9000}};
    for (std::size_t i = 0; i < pauses.size(); ++i) {
        EXPECT_GE(pauses[i].count(), expected[i].first) << i;
        EXPECT_LE(pauses[i].count(), expected[i].second) << i;
    }
    EXPECT_EQ(listings(QStringLiteral("200")), 4);
    EXPECT_EQ(bytesAt(QStringLiteral("Design Review/Meetings/notes-week14.md")), demoBytes(QStringLiteral("files/meeting-notes.md")));

    // A folder that never answers uses the budget up: the job waits, paused, with the reason.
    m_service.faults().clear();
    // With no times() the fault stays in force until it is removed. The returned number is kept to
    // ask how often it applied and to take it away later.
    const int gone = m_service.faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/folders/401")).respondWith(503));
    const auto stuck = make(QStringLiteral("400"), QStringLiteral("社内資料"));
    stuck->resume();
    pauses.clear();
    // Running out of retries suspends the job and does not complete it, so runToEnd() would not
    // fit here.
    ASSERT_TRUE(drive(*stuck, [&] { return ended(*stuck, DownloadJobState::suspended); }, &pauses));
    ASSERT_TRUE(stuck->error());
    EXPECT_EQ(downloadError(*stuck->error()), DownloadError::attemptedMaximumRetries);
    EXPECT_EQ(m_service.faults().appliedCount(gone), 101); // the first try and 100 more
    // Doubling would be far beyond this after a hundred retries, so the last wait shows the
    // ceiling of 300 seconds.
    EXPECT_EQ(pauses.back(), 300s);
    EXPECT_TRUE(tree(m_destination).filter(QStringLiteral("社内資料")).isEmpty());

    // A resume starts a fresh budget and a fresh walk.
    m_service.faults().remove(gone);
    ASSERT_TRUE(runToEnd(stuck));
    EXPECT_FALSE(stuck->error());
    EXPECT_EQ(bytesAt(QStringLiteral("社内資料/規程/社内規程.txt")), demoBytes(QStringLiteral("files/kitei.txt")));
}

TEST_F(FolderDownloadJobTest, AListingThatLacksEntriesFailsNamingTheFolder)
{
    // One entry, but a claimed total of 5: the listing is well formed and still cannot be
    // complete.
    m_service.faults().add(listing(QStringLiteral("201"), QStringLiteral("Meetings"),
                                   {entry(QStringLiteral("202"), QStringLiteral("file"), QStringLiteral("notes-week14.md"), 158)}, 5));
    const auto job = make(QStringLiteral("200"), QStringLiteral("Design Review"));
    job->resume();
    ASSERT_TRUE(drive(*job, [&] { return ended(*job, DownloadJobState::suspended); }));
    ASSERT_TRUE(job->error());
    EXPECT_EQ(downloadError(*job->error()), DownloadError::incompleteListing);
    // The message names the folder by its path from the top, not just by its own name.
    EXPECT_EQ(job->error()->localizedDescription(), L10n::downloadErrorIncompleteListing(QStringLiteral("Design Review/Meetings")));
    // No retry: the service answered, and asking again would give the same page.
    EXPECT_EQ(listings(QStringLiteral("201")), 1);
    // Not even the top folder is created, because no step runs until the whole walk has succeeded.
    EXPECT_TRUE(tree(m_destination).isEmpty());
}

TEST_F(FolderDownloadJobTest, StepsThatCannotBePlacedFailAloneAndNothingLandsOutside)
{
    // From inside Design Review, ../escape.jpg would land in the destination itself, which the
    // tree check at the end covers. This snapshot of the directory above catches whatever climbs
    // higher.
    const QString outside = QFileInfo(m_destination).dir().absolutePath();
    const QStringList before = QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    const QString folder = QStringLiteral("folder");
    const QString file = QStringLiteral("file");
    // Entries in this order: names no local item may have, a file where a folder should go,
    // then the folder of that name with a file in it, and one good file.
    m_service.faults().add(listing(QStringLiteral("200"), QStringLiteral("Design Review"),
                                   {entry(QStringLiteral("101"), file, QStringLiteral("..")),
                                    entry(QStringLiteral("102"), folder, QStringLiteral("..")),
                                    entry(QStringLiteral("103"), file, QStringLiteral("../escape.jpg")),
                                    entry(QStringLiteral("104"), folder, QString()),
                                    entry(QStringLiteral("402"), file, QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")),
                                    entry(QStringLiteral("101"), file, QStringLiteral("Meetings")),
                                    entry(QStringLiteral("201"), folder, QStringLiteral("Meetings")),
                                    entry(QStringLiteral("203"), file, QStringLiteral("teaser.mp4"))},
                                   8));
    const auto job = make(QStringLiteral("200"), QStringLiteral("Design Review"));
    // Steps that fail do not stop the job: it goes on to the next one and still reaches completed.
    ASSERT_TRUE(runToEnd(job));
    // The job ends with the last failure; each step keeps its own.
    ASSERT_TRUE(job->error());
    // The last failure is the note below Meetings. The teaser comes after it and succeeds, which
    // does not clear the job's error.
    EXPECT_EQ(job->error()->localizedDescription(), L10n::downloadErrorCannotSave(QStringLiteral("notes-week14.md")));

    struct Expected
    {
        QString path;
        // Empty for a step that must succeed.
        std::optional<QString> error;
    };
    // Ten steps: the top folder, its eight entries and the one file listed below Meetings. The
    // file called Meetings is placed first, so the folder of the same name cannot be made, and the
    // note inside it cannot be saved either.
    const Expected expected[] = {
        {QStringLiteral("Design Review"), std::nullopt},
        {QStringLiteral("Design Review/.."), L10n::downloadErrorInvalidName()},
        {QStringLiteral("Design Review/.."), L10n::downloadErrorInvalidName()},
        {QStringLiteral("Design Review/../escape.jpg"), L10n::downloadErrorInvalidName()},
        {QStringLiteral("Design Review/"), L10n::downloadErrorInvalidName()},
        {QStringLiteral("Design Review/a") + QChar(u'\0') + QStringLiteral("b"), L10n::downloadErrorInvalidName()},
        {QStringLiteral("Design Review/Meetings"), std::nullopt},
        {QStringLiteral("Design Review/Meetings"), L10n::downloadErrorCannotMakeFolder(QStringLiteral("Design Review/Meetings"))},
        {QStringLiteral("Design Review/Meetings/notes-week14.md"), L10n::downloadErrorCannotSave(QStringLiteral("notes-week14.md"))},
        {QStringLiteral("Design Review/teaser.mp4"), std::nullopt},
    };
    const FolderDownloadSteps steps = job->steps();
    ASSERT_EQ(steps.size(), std::size(expected));
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i]->path(), expected[i].path) << i;
        // Done means that the step was dealt with, whether it worked or not.
        EXPECT_TRUE(steps[i]->isDone()) << i;
        const auto error = steps[i]->error();
        EXPECT_EQ(error ? std::optional<QString>(error->localizedDescription()) : std::nullopt, expected[i].error) << i;
    }
    // Nothing below an unusable folder name was listed, nothing of it fetched.
    EXPECT_EQ(listings(QStringLiteral("102")), 0);
    EXPECT_EQ(listings(QStringLiteral("104")), 0);
    // File 101 is left out of this check because its second entry, under the name Meetings, is
    // valid and does get fetched.
    for (const char *id : {"103", "402"})
        EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/files/%1/token").arg(QLatin1String(id))), 0) << id;
    // Meetings has no trailing slash: the file holds the name, and the folder did not replace it.
    EXPECT_EQ(tree(m_destination), (QStringList{QStringLiteral("Design Review/"), QStringLiteral("Design Review/Meetings"),
                                                 QStringLiteral("Design Review/teaser.mp4")}));
    EXPECT_EQ(bytesAt(QStringLiteral("Design Review/Meetings")), demoBytes(QStringLiteral("files/welcome.txt")));
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
}

TEST_F(FolderDownloadJobTest, AWrongHashFailsThatFileAndTheDetailsSayWhich)
{
    // The content arrives intact and only the reported hash is wrong, so the failure can come from
    // the comparison alone.
    m_service.faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/files/202/hash"))
                               .respondWithJson(200, QJsonObject{{QStringLiteral("hash"), QStringLiteral("0000")}}));
    const auto job = make(QStringLiteral("200"), QStringLiteral("Design Review"));
    ASSERT_TRUE(runToEnd(job));
    ASSERT_TRUE(job->error());
    EXPECT_EQ(downloadError(*job->error()), DownloadError::mismatchHash);
    // A file whose hash does not match is not left under its final name, and the file after it is
    // still fetched.
    EXPECT_FALSE(QFile::exists(QDir(m_destination).filePath(QStringLiteral("Design Review/Meetings/notes-week14.md"))));
    EXPECT_EQ(bytesAt(QStringLiteral("Design Review/teaser.mp4")), demoBytes(QStringLiteral("files/teaser.mp4")));

    FolderDownloadDetailViewController details;
    details.setSteps(job->steps());
    // Four steps give two rows, because the two folders were made without an error.
    ASSERT_EQ(details.numberOfRows(), 2);
    EXPECT_EQ(details.row(0).path, QStringLiteral("Design Review/Meetings/notes-week14.md"));
    EXPECT_EQ(details.row(0).status, L10n::downloadErrorMismatchHash());
    EXPECT_TRUE(details.row(0).failed);
    EXPECT_EQ(details.row(1).path, QStringLiteral("Design Review/teaser.mp4"));
    EXPECT_EQ(details.row(1).status, L10n::downloadCellStateCompleted());
    EXPECT_FALSE(details.row(1).failed);
}

TEST(FolderDownloadDetailViewControllerTest, RowsShowFilesAndFoldersThatFailed)
{
    const Error failure(QStringLiteral("test"), 1, {{Error::LocalizedDescriptionKey, QStringLiteral("it broke")}});
    // Builds a step without a job. Its name is the last section of the path, so A/B/failed.txt is
    // called failed.txt; the ID and the size are fillers that the rows are not checked for.
    const auto step = [&](Execution exec, const QString &path, bool done, bool failed) {
        auto made = std::make_shared<FolderDownloadStep>(QStringLiteral("1"), exec, path.section(QLatin1Char('/'), -1), path, 10);
        made->setDone(done);
        if (failed)
            made->setError(failure);
        return made;
    };
    struct Case
    {
        std::shared_ptr<FolderDownloadStep> step;
        // Files are shown whatever their outcome, folders only when they failed.
        bool shown;
        // Empty for a file that was never reached: it has a row but no status yet.
        std::optional<QString> status;
    };
    // A failed step is marked done as well, so these cases also show that the error's text wins
    // over the completed status.
    const Case cases[] = {
        {step(Execution::makeDirectory, QStringLiteral("A"), true, false), false, std::nullopt},
        {step(Execution::downloadFile, QStringLiteral("A/done.txt"), true, false), true, L10n::downloadCellStateCompleted()},
        {step(Execution::makeDirectory, QStringLiteral("A/B"), true, true), true, QStringLiteral("it broke")},
        {step(Execution::downloadFile, QStringLiteral("A/B/failed.txt"), true, true), true, QStringLiteral("it broke")},
        {step(Execution::downloadFile, QStringLiteral("A/never.txt"), false, false), true, std::nullopt},
    };
    FolderDownloadSteps steps;
    for (const Case &c : cases)
        steps.push_back(c.step);
    FolderDownloadDetailViewController details;
    int changes = 0;
    QObject::connect(&details, &FolderDownloadDetailViewController::rowsChanged, [&] { ++changes; });
    details.setSteps(steps);
    // Counts only the shown cases. The hidden folder A takes no row, so A/done.txt is row 0, and
    // the final value is the expected number of rows.
    int row = 0;
    for (const Case &c : cases) {
        if (!c.shown)
            continue;
        EXPECT_EQ(details.row(row).path, c.step->path());
        EXPECT_EQ(details.row(row).status, c.status) << qPrintable(c.step->path());
        ++row;
    }
    EXPECT_EQ(details.numberOfRows(), row);

    // Another job's steps replace the rows.
    details.setSteps({step(Execution::downloadFile, QStringLiteral("C/only.txt"), true, false)});
    EXPECT_EQ(details.numberOfRows(), 1);
    EXPECT_EQ(details.row(0).path, QStringLiteral("C/only.txt"));
    // One notification for each call of setSteps(), however many steps it passes.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(FolderDownloadStep::execution(QStringLiteral("downloadFile")), Execution::downloadFile);
    EXPECT_EQ(FolderDownloadStep::execution(QStringLiteral("makeDirectory")), Execution::makeDirectory);
    // An unknown name gives an empty result and does not fall back to one of the two kinds.
    EXPECT_FALSE(FolderDownloadStep::execution(QStringLiteral("copy")));
}

} // namespace
