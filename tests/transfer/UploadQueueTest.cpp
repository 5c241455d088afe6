// The upload queue and the transfer list's model: one job at a time, turns, cancels, and one
// notice and one turn per finished job.

#include "UploadTestSupport.h"

#include "transfer/upload/list/TransferListModel.h"
#include "transfer/upload/model/UploadError.h"
#include "transfer/upload/queue/UploadJobQueue.h"

#include "support/AppNotification.h"
#include "support/localization/L10n.h"

#include "core/NotificationCenter.h"
#include "core/ProcessLauncher.h"

#include <QProcess>
#include <QRegularExpression>

#include <future>

#include <set>

using namespace ferrow;
using ferrow::dev::Fault;
using ferrow::test::waitUntil;

namespace {

class UploadQueueTest : public ferrow::test::UploadFixture
{
protected:
    std::shared_ptr<UploadJob> job(const QString &name, qint64 size = 100)
    {
        return makeJob(makeFile(name, size));
    }

    std::vector<QString> names() const
    {
        std::vector<QString> list;
        for (const auto &job : m_queue.jobs())
            list.push_back(job->name());
        return list;
    }

    NotificationCenter m_center;
    UploadJobQueue m_queue{m_center};
    std::vector<UserNotification> m_notices;
    TransferListModel m_model{m_queue, m_center, [this](const UserNotification &n) { m_notices.push_back(n); }};
};

TEST_F(UploadQueueTest, JobsRunOneAtATimeAndEachFinishIsToldOnce)
{
    // The middle one is refused (a folder of its name is in the way).
    const auto a = job(QStringLiteral("a.txt"));
    const auto b = job(QStringLiteral("Photos"));
    const auto c = job(QStringLiteral("c.txt"));
    std::atomic<int> executing{0};
    std::atomic<int> most{0};
    for (const auto &j : {a, b, c}) {
        QObject::connect(j.get(), &TransferJob::stateChanged, j.get(),
                         [&](const TransferState *from, const TransferState *to) {
                             const auto working = [](const TransferState *s) {
                                 return s != &FileUploadInitialState::shared() && s != &FileUploadSuspendedState::shared()
                                        && s != &FileUploadTerminatedState::shared();
                             };
                             executing += int(working(to)) - int(working(from));
                             most = std::max(most.load(), executing.load());
                         },
                         Qt::DirectConnection);
    }
    m_queue.append(a);
    m_queue.append(b);
    m_queue.append(c);
    EXPECT_FALSE(b->isReady());
    ASSERT_TRUE(driveUntil([&] { return a->isTerminated() && b->isTerminated() && c->isTerminated() && m_notices.size() == 3; }));
    EXPECT_EQ(most.load(), 1);

    ASSERT_EQ(m_notices.size(), 3u);
    const QString titles[] = {L10n::transferUploadUserNotificationTitleSuccess(),
                              L10n::transferUploadUserNotificationTitleFailure(),
                              L10n::transferUploadUserNotificationTitleSuccess()};
    std::set<QString> identifiers;
    static const QRegularExpression identifier(QStringLiteral("^upload\\.success\\.[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m_notices[i].title, titles[i]);
        EXPECT_EQ(m_notices[i].subtitle, (std::vector<std::shared_ptr<UploadJob>>{a, b, c})[i]->name());
        EXPECT_TRUE(identifier.match(*m_notices[i].identifier).hasMatch()) << qPrintable(*m_notices[i].identifier);
        identifiers.insert(*m_notices[i].identifier);
    }
    EXPECT_EQ(identifiers.size(), 3u);
    EXPECT_TRUE(m_notices[0].informativeText.isEmpty());
    EXPECT_EQ(m_notices[1].informativeText, b->error()->localizedDescription());

    // Finished jobs stay until they are removed.
    EXPECT_EQ(m_queue.count(), 3);
    int removals = 0;
    m_center.addObserver(AppNotification::removeUploadJob(), nullptr, [&](const Notification &n) {
        ++removals;
        EXPECT_EQ(n.object, nullptr);
    });
    m_queue.removeAll();
    EXPECT_EQ(m_queue.count(), 0);
    m_queue.removeAll();
    EXPECT_EQ(removals, 2);
}

TEST_F(UploadQueueTest, CancellingTheCurrentJobStartsTheNextWithoutANotice)
{
    m_service.faults().add(Fault::on("GET", "/items/knock").after(std::chrono::milliseconds(300)).times(1));
    const auto a = job(QStringLiteral("a.txt"));
    const auto b = job(QStringLiteral("b.txt"));
    m_queue.append(a);
    m_queue.append(b);
    ASSERT_TRUE(waitForState(*a, FileUploadPrecheckingState::shared()));
    m_queue.cancel(a);
    ASSERT_TRUE(driveUntil([&] { return b->isTerminated() && !m_notices.empty(); }));
    EXPECT_TRUE(UploadError::isCancelByUser(a->error()));
    EXPECT_FALSE(b->error());
    ASSERT_EQ(m_notices.size(), 1u);
    EXPECT_EQ(m_notices[0].subtitle, QStringLiteral("b.txt"));
    EXPECT_EQ(names(), (std::vector<QString>{QStringLiteral("b.txt"), QStringLiteral("a.txt")}));
}

TEST_F(UploadQueueTest, CancellingAWaitingJobEndsItAndAbortsItsUpload)
{
    // a is paused while its part is on the way, so it holds an open multipart upload.
    m_service.faults().add(Fault::on("PUT", "/storage/.*").slowBody(10).times(1));
    const auto a = job(QStringLiteral("a.txt"));
    const auto b = job(QStringLiteral("b.txt"));
    m_queue.append(a);
    ASSERT_TRUE(waitUntil([&] { return storagePuts().size() == 1; }));
    m_queue.switching(a);
    ASSERT_TRUE(waitForState(*a, FileUploadSuspendedState::shared()));
    const QString key = static_cast<FileUploadJob &>(*a).s3Key();
    ASSERT_FALSE(key.isEmpty());
    // A suspended current job holds the queue until another job comes.
    EXPECT_TRUE(m_notices.empty());
    m_queue.append(b);
    ASSERT_EQ(m_queue.current(), b);

    std::optional<int> index;
    m_center.addObserver(AppNotification::removeUploadJob(), nullptr, [&](const Notification &n) {
        EXPECT_EQ(n.object, a.get());
        index = n.userInfo.value(QStringLiteral("index")).toInt();
    });
    m_queue.cancel(a);
    EXPECT_EQ(index, 1);
    ASSERT_TRUE(driveUntil([&] { return a->isTerminated() && b->isTerminated() && m_notices.size() == 1; }));
    EXPECT_TRUE(UploadError::isCancelByUser(a->error()));
    ASSERT_TRUE(waitUntil([&] { return aborts() == 1; }));
    EXPECT_EQ(m_service.log().last("DELETE", "/files/s3/multipartupload")->query.queryItemValue(QStringLiteral("s3key"), QUrl::FullyDecoded), key);
    EXPECT_EQ(names(), std::vector<QString>{QStringLiteral("b.txt")});
    EXPECT_EQ(m_notices[0].subtitle, QStringLiteral("b.txt"));
}

// A job added while the current one is being paused waits until the pause is done, then starts
// without the user: not beside the other, and not forever behind it.
TEST_F(UploadQueueTest, AJobAddedDuringAPauseStartsOnceThePauseIsDone)
{
    // a's pause waits for the answer to its knock, held until the test lets it go.
    std::promise<void> knocked;
    m_service.faults().add(Fault::on("GET", "/items/knock").heldUntil(knocked.get_future().share()).times(1));
    const auto a = job(QStringLiteral("a.txt"));
    const auto b = job(QStringLiteral("b.txt"));
    m_queue.append(a);
    ASSERT_TRUE(waitUntil([&] { return m_service.log().count("GET", "/items/knock") == 1; }));
    m_queue.switching(a);
    ASSERT_TRUE(waitForState(*a, FileUploadSuspendingState::shared()));
    m_queue.append(b);
    EXPECT_FALSE(b->isReady());
    EXPECT_EQ(m_queue.current(), a);

    knocked.set_value();
    ASSERT_TRUE(driveUntil([&] { return b->isTerminated(); }));
    EXPECT_FALSE(b->error());
    EXPECT_TRUE(a->isSuspended());
    EXPECT_EQ(names(), (std::vector<QString>{QStringLiteral("b.txt"), QStringLiteral("a.txt")}));
    // b's finish turned the queue on to the paused a, which continues as after any finish.
    ASSERT_TRUE(driveUntil([&] { return a->isTerminated(); }));
    EXPECT_FALSE(a->error());
}

TEST_F(UploadQueueTest, TheQueueTurnsToTheFirstNewOrSuspendedJob)
{
    // (suspended a, terminated b): a new c runs, a stays suspended behind it.
    m_service.faults().add(Fault::on("GET", "/items/knock").after(std::chrono::milliseconds(300)).times(1));
    const auto a = job(QStringLiteral("a.txt"));
    const auto b = job(QStringLiteral("b.txt"));
    const auto c = job(QStringLiteral("c.txt"));
    m_queue.append(a);
    m_queue.append(b);
    b->cancel();
    m_queue.switching(a);
    ASSERT_TRUE(waitForState(*a, FileUploadSuspendedState::shared()));
    ASSERT_TRUE(waitForState(*b, FileUploadTerminatedState::shared()));
    EXPECT_EQ(names(), (std::vector<QString>{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));

    // The pause/resume of another row than the current one does nothing.
    m_queue.switching(b);
    m_queue.append(c);
    EXPECT_EQ(names(), (std::vector<QString>{QStringLiteral("c.txt"), QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
    EXPECT_TRUE(a->isSuspended());
    ASSERT_TRUE(driveUntil([&] { return c->isTerminated(); }));
    EXPECT_FALSE(c->error());
    // c's finish turned the queue on to a, which continues.
    ASSERT_TRUE(driveUntil([&] { return a->isTerminated(); }));
    EXPECT_FALSE(a->error());

    // Only terminated jobs: nothing can start, the order stays.
    m_queue.rotate();
    EXPECT_EQ(m_queue.count(), 3);
    m_queue.removeAll();
    EXPECT_EQ(m_queue.count(), 0);

    // A lone suspended job is neither moved nor started by a turn.
    m_service.faults().add(Fault::on("GET", "/items/knock").after(std::chrono::milliseconds(300)).times(1));
    const auto d = job(QStringLiteral("d.txt"));
    m_queue.append(d);
    m_queue.switching(d);
    ASSERT_TRUE(waitForState(*d, FileUploadSuspendedState::shared()));
    m_queue.rotate();
    ferrow::test::spinFor(std::chrono::milliseconds(50)); // a grace period: a start that must not come has no sign
    EXPECT_TRUE(d->isSuspended());
    EXPECT_EQ(m_queue.current(), d);
}

// The program quits while an upload sends its bytes and two more wait: it ends normally, and
// nothing of the jobs runs once the application is gone (their queue ends with it). Before, the
// queue's thread went on delivering the jobs' events while the application was destroyed, and
// now and then crashed reading it.
TEST_F(UploadQueueTest, QuittingWhileUploadsRunEndsCleanly)
{
    m_service.faults().add(Fault::on("PUT", "/storage/.*").slowBody(64 * 1024));
    const QStringList files{makeFile(QStringLiteral("a.bin"), 1024 * 1024), makeFile(QStringLiteral("b.bin"), 1024),
                            makeFile(QStringLiteral("c.bin"), 1024)};
    const QString token = m_client.credential()->accessToken().value_or(QString());
    for (size_t run = 0; run < 3; ++run) {
        QProcess helper;
        helper.setProcessChannelMode(QProcess::SeparateChannels);
        helper.start(QStringLiteral(FERROW_UPLOAD_EXIT_HELPER), QStringList{recordsFolder()} + files);
        ASSERT_TRUE(helper.waitForStarted()) << helper.errorString().toStdString();
        helper.write(QStringList{m_service.host(), m_service.clientId(), m_service.clientSecret(), token,
                                 m_client.credential()->login().value_or(QString())}
                         .join(QLatin1Char('\n'))
                         .toUtf8()
                     + '\n');
        // The helper returns from main once the service holds its request, its bytes still
        // coming in.
        const bool sending = waitUntil([&] {
            return storagePuts().size() == run + 1 || helper.state() == QProcess::NotRunning;
        });
        helper.write("go\n");
        helper.closeWriteChannel();
        ASSERT_TRUE(helper.waitForFinished(ferrow::test::scaledMs(60000)));
        ASSERT_TRUE(sending && helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0)
            << "run " << run << ": exit code " << helper.exitCode() << (helper.exitStatus() == QProcess::CrashExit ? ", crashed: " : ": ")
            << helper.readAllStandardError().toStdString();
    }
    EXPECT_EQ(storagePuts().size(), 3u);
}

} // namespace
