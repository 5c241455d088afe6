/*
 * Tests how DownloadList picks the job to run, orders the queue and tells the user, using jobs
 * that transfer nothing. A test registers a ScriptedJob, makes it report a state, lets the event
 * loop run through settle(), and then looks at the count of resumes, the order of the queue and
 * the collected notices and alerts. The list takes job reports through the event loop, so a check
 * of what a report caused belongs after settle(). Alerts stay open until the test calls their
 * stored function, which stands for the user closing them.
 */
#include "downloader/controller/DownloadList.h"
#include "downloader/model/job/DownloadQueue.h"
#include "support/localization/L10n.h"

#include "TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace ferrow;
using namespace ferrow::test;
using enum ferrow::DownloadJobState;

namespace {

// A job whose state the test sets, to walk the list through its decisions one report at a time.
class ScriptedJob : public DownloadJob
{
public:
    // The name is made from the identifier, so job "A" is called "job A"; the notice tests compare
    // with that text.
    explicit ScriptedJob(const QString &ID)
        : DownloadJob(ID, QStringLiteral("job ") + ID)
    {
    }
    void resume() override
    {
        // Counts how often the job was started. The tests tell from 0 or 1 whether the list chose
        // this job, which the state alone would not show once a test has reported another one.
        ++resumes;
        report(running);
    }
    using DownloadJob::cancel;
    void cancel(bool needsResume) override
    {
        // With needsResume the job can be continued later, so a running one becomes suspended and
        // one in another state is left as it is. Without it the job ends.
        if (needsResume && state() == running) {
            report(suspended);
        } else if (!needsResume) {
            // The flag is set before the state is reported, so whoever reacts to "completed" can
            // already see that the user ended the job.
            setCancelled(true);
            report(completed);
        }
    }
    // The file went in under another name (one was taken).
    void savedAs(const QString &name) { setName(name); }
    void report(DownloadJobState state, std::optional<Error> error = std::nullopt)
    {
        // The error goes in before the state for the same reason: the state is what gets reported,
        // and a reader of it must find the matching error. Without an argument an error from an
        // earlier report is cleared.
        setError(error);
        setState(state);
    }

    int resumes = 0;
};

class DownloadListTest : public ::testing::Test
{
protected:
    // Registers a job and lets the list act on it, so on return the job has already been started
    // if it was its turn. The returned pointer is what the test uses to make reports.
    std::shared_ptr<ScriptedJob> add(const QString &ID)
    {
        auto job = std::make_shared<ScriptedJob>(ID);
        m_list.registerJob(job);
        settle();
        return job;
    }
    // Lets the list take the reports made so far.
    static void settle() { QCoreApplication::processEvents(); }
    QStringList order() const
    {
        QStringList IDs;
        for (const auto &job : m_queue.queue())
            IDs << job->ID();
        return IDs;
    }

    // The queue and the two lists of results are declared above m_list, which refers to the queue
    // and whose callbacks append to the results. In this order they exist before the list does and
    // are destroyed after it.
    DownloadQueue m_queue;
    QList<UserNotification> m_notifications;
    // Keeps each alert with the function that tells the list it was closed. Nothing calls that
    // function by itself, so a test decides when, or whether, the user has seen the alert.
    QList<std::pair<DownloadList::Alert, std::function<void()>>> m_alerts;
    DownloadList m_list{m_queue, [this](const UserNotification &n) { m_notifications.append(n); },
                        [this](const DownloadList::Alert &alert, std::function<void()> dismissed) {
                            m_alerts.append({alert, std::move(dismissed)});
                        }};
};

TEST(DownloadQueueTest, RemovesCompletedJobsAndListsTheWaitingOnes)
{
    DownloadQueue queue;
    // Removing from an empty queue must be harmless, as the queue starts out that way.
    queue.removeCompletedJobs();
    EXPECT_TRUE(queue.queue().empty());
    EXPECT_TRUE(queue.waitingJobs().empty());

    // The position in this array becomes the job's identifier. The completed jobs are therefore
    // "0" and "2", the suspended one "3" and the initial one "4"; these last two are the ones that
    // count as waiting.
    const DownloadJobState states[] = {completed, running, completed, suspended, initial, preparing, canceling, resuming, verifying};
    for (int i = 0; i < int(std::size(states)); ++i) {
        auto job = std::make_shared<ScriptedJob>(QString::number(i));
        job->report(states[i]);
        queue.queue().push_back(job);
    }
    // Compares by identifier, so a failure prints readable lists instead of pointers.
    const auto IDs = [](const DownloadQueue::Jobs &jobs) {
        QStringList result;
        for (const auto &job : jobs)
            result << job->ID();
        return result;
    };
    EXPECT_EQ(IDs(queue.waitingJobs()), (QStringList{QStringLiteral("3"), QStringLiteral("4")}));
    // Left out by its identifier, suspended or not.
    EXPECT_EQ(IDs(queue.waitingJobs(QStringLiteral("3"))), QStringList{QStringLiteral("4")});
    queue.removeCompletedJobs();
    EXPECT_EQ(IDs(queue.queue()), (QStringList{QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5"),
                                               QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")}));
}

// Follows one queue from A, B, C through the end of A and the pause of B. The starting order of
// each step is the result of the step before, so the steps cannot be rearranged.
TEST_F(DownloadListTest, RunsOneJobAtATimeInQueueOrder)
{
    const auto a = add(QStringLiteral("A"));
    EXPECT_EQ(a->resumes, 1);
    const auto b = add(QStringLiteral("B"));
    const auto c = add(QStringLiteral("C"));
    EXPECT_EQ(b->resumes + c->resumes, 0);
    EXPECT_EQ(order(), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));

    // Verifying is not yet the end: A has its bytes but still holds the list, and B starts at
    // "completed".
    a->report(verifying);
    settle();
    EXPECT_EQ(b->resumes, 0);
    a->report(completed);
    settle();
    EXPECT_EQ(b->resumes, 1);
    EXPECT_EQ(c->resumes, 0);
    // The finished job moves behind the waiting ones, so A, B, C becomes B, C, A and the front is
    // again the job that runs.
    EXPECT_EQ(order(), (QStringList{QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("A")}));
    ASSERT_EQ(m_notifications.size(), 1);
    // Just the beginning of the identifier is compared; what follows it is left open.
    EXPECT_TRUE(m_notifications.first().identifier->startsWith(QStringLiteral("Download.SuccessNotification_")));
    EXPECT_EQ(m_notifications.first().informativeText, L10n::downloadUserNotificationInformativeTextSuccess());
    EXPECT_EQ(m_notifications.first().title, L10n::downloadUserNotificationTitleSuccess());
    EXPECT_EQ(m_notifications.first().subtitle, QStringLiteral("job A"));
    EXPECT_TRUE(m_notifications.first().playsDefaultSound);

    // The user pauses the current job while another waits: the other starts, the paused one
    // goes to the end.
    b->pause();
    settle();
    EXPECT_EQ(c->resumes, 1);
    // From B, C, A the paused B goes to the end and C, the next one waiting, comes to the front.
    EXPECT_EQ(order(), (QStringList{QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("B")}));
}

// The notice names the file as it was saved, not as it was asked for.
TEST_F(DownloadListTest, TheNoticeNamesTheFileAsItWasSaved)
{
    const auto job = add(QStringLiteral("A"));
    // The new name is set before the end is reported, since the notice is made from the name the
    // job has when the list handles that report.
    job->savedAs(QStringLiteral("Survey footage 2.mov"));
    job->report(completed);
    settle();
    ASSERT_EQ(m_notifications.size(), 1);
    EXPECT_EQ(m_notifications.first().title, L10n::downloadUserNotificationTitleSuccess());
    EXPECT_EQ(m_notifications.first().subtitle, QStringLiteral("Survey footage 2.mov"));
    EXPECT_EQ(m_notifications.first().informativeText, L10n::downloadUserNotificationInformativeTextSuccess());
}

// Only a connection that failed is met with the advice to connect; an item the service no longer
// has says so alone.
TEST_F(DownloadListTest, OnlyAConnectionFailureAdvisesConnecting)
{
    const struct
    {
        const char *name;
        Error error;
        QString advice;
    } cases[] = {
        {"offline", Error(Error::NetworkDomain, Error::NotConnectedToInternet), L10n::itemTreeRetryAfterConnecting()},
        {"connection lost", Error(Error::NetworkDomain, Error::NetworkConnectionLost), L10n::itemTreeRetryAfterConnecting()},
        {"not found", Error(QStringLiteral("jp.ferrow.api.error"), 404,
                            {{Error::LocalizedDescriptionKey, QStringLiteral("The item does not exist or is not yours to see.")}}),
         QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so alerts from the previous case have to go before the
        // count of one can be checked.
        m_alerts.clear();
        const auto job = add(QString::fromLatin1(c.name));
        job->report(completed, c.error);
        settle();
        ASSERT_EQ(m_alerts.size(), 1);
        EXPECT_EQ(m_alerts.first().first.messageText, c.error.localizedDescription());
        EXPECT_EQ(m_alerts.first().first.informativeText, c.advice);
        // Closes the alert, so the list is not left waiting for the user when the next case adds
        // its job.
        m_alerts.first().second();
        settle();
    }
}

TEST_F(DownloadListTest, ANewJobStartsOnlyWhenNothingRunsOrWaits)
{
    const auto a = add(QStringLiteral("A"));
    a->report(completed);
    settle();
    const auto b = add(QStringLiteral("B"));
    EXPECT_EQ(b->resumes, 1);
    b->report(completed);
    settle();
    // Completed jobs before it: the new one comes to the front, the old ones follow in order.
    const auto c = add(QStringLiteral("C"));
    EXPECT_EQ(c->resumes, 1);
    // B had ended with A behind it and no job waiting, and was left where it was. Had its end
    // moved it to the back, the order here would be C, A, B.
    EXPECT_EQ(order(), (QStringList{QStringLiteral("C"), QStringLiteral("B"), QStringLiteral("A")}));

    // A suspended job waits to be continued: a new job waits behind it.
    c->pause();
    settle();
    const auto d = add(QStringLiteral("D"));
    EXPECT_EQ(d->resumes, 0);
    EXPECT_EQ(order().last(), QStringLiteral("D"));
}

// A job that lists, receives or checks its bytes holds the list, and so does a folder job that
// is resuming (it goes on to list or receive by itself): a new one waits for its end.
TEST_F(DownloadListTest, ANewJobWaitsWhileTheCurrentOneListsReceivesOrVerifies)
{
    // Each round leaves both of its jobs completed, so the next round finds the list free. The
    // state's name goes into the identifiers to keep them different, as the same identifier would
    // be refused.
    for (const DownloadJobState state : {preparing, running, verifying, resuming}) {
        const QString name = stateDescription(state);
        SCOPED_TRACE(name.toStdString());
        const auto current = add(name + QStringLiteral("-current"));
        ASSERT_EQ(current->resumes, 1);
        // Replaces the "running" that resume() reported by the state under test. For the round
        // that tests "running" it is the same state once more.
        current->report(state);
        settle();
        const auto next = add(name + QStringLiteral("-next"));
        EXPECT_EQ(next->resumes, 0);
        EXPECT_TRUE(m_list.isCurrentJob(*current));
        current->report(completed);
        settle();
        EXPECT_EQ(next->resumes, 1);
        next->report(completed);
        settle();
    }
}

TEST_F(DownloadListTest, TheSameItemTwiceIsRefused)
{
    // Two separate objects with the same identifier: it is the identifier that makes a duplicate,
    // not the pointer. The refusal and its alert come within the call, so no settle() is needed
    // before the checks.
    EXPECT_TRUE(m_list.registerJob(std::make_shared<ScriptedJob>(QStringLiteral("A"))));
    EXPECT_FALSE(m_list.registerJob(std::make_shared<ScriptedJob>(QStringLiteral("A"))));
    EXPECT_EQ(m_queue.queue().size(), 1u);
    ASSERT_EQ(m_alerts.size(), 1);
    EXPECT_EQ(m_alerts.first().first.messageText, L10n::downloadJobDuplicateMessageText());
    EXPECT_EQ(m_alerts.first().first.informativeText, L10n::downloadJobDuplicateInformativeText());
}

TEST_F(DownloadListTest, AFailureIsShownAndTheNextJobStartsOnceTheUserHasSeenIt)
{
    const auto a = add(QStringLiteral("A"));
    const auto b = add(QStringLiteral("B"));
    a->report(completed, Error(QStringLiteral("test"), 1, {{Error::LocalizedDescriptionKey, QStringLiteral("broken")}}));
    settle();
    ASSERT_EQ(m_alerts.size(), 1);
    EXPECT_EQ(m_alerts.first().first.messageText, QStringLiteral("broken"));
    // Not a connection that failed: no advice to connect.
    EXPECT_TRUE(m_alerts.first().first.informativeText.isEmpty());
    // B is held back while the alert is open, although A has already ended.
    EXPECT_EQ(b->resumes, 0);
    // Calling the stored function starts B directly, so B's count is checked without running the
    // event loop in between.
    m_alerts.first().second();
    EXPECT_EQ(b->resumes, 1);
    EXPECT_TRUE(m_notifications.isEmpty());

    // A cancelled transfer is no failure to show, and no success to announce.
    b->report(completed, Error(Error::NetworkDomain, Error::Cancelled));
    settle();
    EXPECT_EQ(m_alerts.size(), 1);
    EXPECT_TRUE(m_notifications.isEmpty());
}

TEST_F(DownloadListTest, AJobThatIsNotCurrentIsAnnouncedAndStartsNothing)
{
    const auto a = add(QStringLiteral("A"));
    const auto b = add(QStringLiteral("B"));
    const auto c = add(QStringLiteral("C"));
    b->report(completed);
    settle();
    // B ends while A is the current job. It is announced like any finished job, but A still holds
    // the list, so C is not started and B keeps its place in the queue.
    EXPECT_EQ(m_notifications.size(), 1);
    EXPECT_EQ(c->resumes, 0);
    EXPECT_EQ(order(), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
}

TEST_F(DownloadListTest, ACancelledJobIsNotAnnouncedButTheNextStarts)
{
    const auto a = add(QStringLiteral("A"));
    const auto b = add(QStringLiteral("B"));
    // Cancelling the current job frees the list just as an ordinary end does. What differs is that
    // the user, who asked for it, is told nothing.
    a->cancel();
    settle();
    EXPECT_TRUE(m_notifications.isEmpty());
    EXPECT_TRUE(m_alerts.isEmpty());
    EXPECT_EQ(b->resumes, 1);
}

TEST_F(DownloadListTest, ClearRemovesOnlyCompletedJobs)
{
    const auto a = add(QStringLiteral("A"));
    const auto b = add(QStringLiteral("B"));
    const auto c = add(QStringLiteral("C"));
    // Counting starts after the three jobs were added, so their registration does not count. The
    // check asks for at least one signal and leaves the exact number open.
    int reloads = 0;
    QObject::connect(&m_list, &DownloadList::jobsChanged, [&] { ++reloads; });
    b->report(completed);
    // A suspended job is not finished, so it must survive clear() together with the running A.
    c->report(suspended);
    settle();
    m_list.clear();
    EXPECT_EQ(order(), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
    EXPECT_GE(reloads, 1);
}

} // namespace
