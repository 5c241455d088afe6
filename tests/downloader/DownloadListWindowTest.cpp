/*
 * Runs download jobs against a local service and checks what the list window, its rows and the
 * folder details show. A job reports its state, the shared DownloadList passes it on and collects
 * notices and alerts through callbacks, and the rows follow; since parts of this arrive through
 * the event loop, the tests wait for a row or a callback instead of checking right after a call.
 * Transfer rates and faults set on the service hold a job in a state long enough to be seen, and
 * have to be in place before the job gets that far.
 */
#include "DownloaderTestSupport.h"

#include "downloader/controller/DownloadList.h"
#include "downloader/ui/DownloadListWindowController.h"
#include "downloader/ui/FolderDownloadDetailWindowController.h"
#include "downloader/model/job/DownloadError.h"
#include "downloader/ui/DownloadCellView.h"
#include "downloader/ui/FolderDownloadDetailCellView.h"
#include "support/localization/L10n.h"

#include "DownloadEndpoints.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include <thread>

using namespace ferrow;
using namespace ferrow::test;
using namespace std::chrono_literals;
using dev::DownloadEndpoints;
using dev::Fault;

namespace {

// A job that reports from a thread of its own, as a folder job's worker does.
class WorkerReportingJob : public DownloadJob
{
public:
    // The identifier and name are fixed and stand for no item on the service, because this job
    // never asks it for anything.
    WorkerReportingJob()
        : DownloadJob(QStringLiteral("500"), QStringLiteral("Archive"))
    {
    }
    // Does nothing, so that starting the job does not change its state and the reports come solely
    // from listThenRun().
    void resume() override {}
    // Counts what it listed and starts receiving, before the main thread hears of either.
    void listThenRun()
    {
        // The join keeps the main thread blocked until the three changes are made. Reports queued
        // for it can be handled only afterwards, when the state is already running, which makes
        // the count of 2 arrive late every time and not just by chance.
        std::thread([this] {
            setState(DownloadJobState::preparing);
            setTotalCount(2);
            setState(DownloadJobState::running);
        }).join();
    }

protected:
    void cancel(bool) override {}
};

class DownloadListWindowTest : public DownloadFixture
{
protected:
    // Builds a list whose notices and alerts are collected by the fixture. An alert counts as
    // closed the moment it is raised, so a failed job does not hold up the next one; the lists of
    // one test share the same two collections.
    std::unique_ptr<DownloadList> makeList(DownloadQueue &queue)
    {
        return std::make_unique<DownloadList>(
            queue, [this](const UserNotification &n) { m_notifications.append(n); },
            [this](const DownloadList::Alert &alert, std::function<void()> dismissed) {
                m_alerts.append(alert);
                dismissed();
            });
    }

    // A list of its own with one window showing it.
    struct ShownList
    {
        // The order matters for the end as well: members are destroyed from the last to the first,
        // so the window goes before the list it shows, and the list before the queue it works on.
        DownloadQueue queue;
        std::unique_ptr<DownloadList> list;
        std::unique_ptr<DownloadListWindowController> window;
    };
    std::unique_ptr<ShownList> showList()
    {
        auto shown = std::make_unique<ShownList>();
        shown->list = makeList(shown->queue);
        shown->window = std::make_unique<DownloadListWindowController>(*shown->list);
        shown->window->showWindow();
        return shown;
    }
    // Registers the job through the window; true once its row counts bytes.
    static bool showsBytes(DownloadListWindowController &window, const std::shared_ptr<DownloadJob> &job)
    {
        window.registerJob(job);
        // The text of a byte report has the form "written / maximum", so a slash in row 0 means
        // that a report has reached the row. It also means the job under test has to be in the
        // first row.
        return waitUntil([&] { return status(window, 0).contains(QLatin1Char('/')); });
    }

    // Saves the window as $FERROW_BINARY_DIR/screenshots/download-list-<state>.png.
    void shoot(DownloadListWindowController &controller, const QString &state)
    {
        shoot(*controller.window(), QStringLiteral("download-list-") + state);
    }
    void shoot(QWidget &window, const QString &name)
    {
        // Lets pending updates and layout happen first, so the picture shows the state the test
        // has just waited for.
        QCoreApplication::processEvents();
        const QString folder = qEnvironmentVariable("FERROW_BINARY_DIR") + QStringLiteral("/screenshots");
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
        // A failed assertion leaves this helper but not the test that called it; the test is
        // marked as failed and goes on with its next step.
        ASSERT_TRUE(window.grab().save(path)) << qPrintable(path);
        // Reads the file back, so a file that was written but cannot be decoded as an image is
        // noticed as well.
        EXPECT_FALSE(QImage(path).isNull());
    }

    static QString status(DownloadListWindowController &controller, int row)
    {
        // The row may not exist yet. It then reads as an empty text, which lets waitUntil poll for
        // a row that is still to come.
        DownloadCellView *cell = controller.cellAt(row);
        return cell ? cell->statusLabel()->text() : QString();
    }

    QList<UserNotification> m_notifications;
    QList<DownloadList::Alert> m_alerts;
};

// Both windows show the same list, and one job is registered through each. The notices belong to
// the list and not to a window, so two windows must not double them.
TEST_F(DownloadListWindowTest, TwoWindowsAnnounceEachJobOnce)
{
    DownloadQueue queue;
    const auto list = makeList(queue);
    DownloadListWindowController first(*list);
    DownloadListWindowController second(*list);
    first.showWindow();
    second.showWindow();
    const auto a = fileJob(QStringLiteral("101"), QStringLiteral("Welcome.txt"));
    const auto b = fileJob(QStringLiteral("103"), QStringLiteral("office.jpg"));
    first.registerJob(a);
    second.registerJob(b);
    ASSERT_TRUE(waitUntil([&] { return a->state() == DownloadJobState::completed && b->state() == DownloadJobState::completed; }));
    // The jobs' states change before the list has handled the reports, so the notices get a wait
    // of their own.
    ASSERT_TRUE(waitUntil([&] { return m_notifications.size() == 2; }));
    spinFor(100ms); // a grace period: a third announcement would come without a sign
    EXPECT_EQ(m_notifications.size(), 2);
    // Each window shows both jobs, including the one registered through the other window.
    for (DownloadListWindowController *window : {&first, &second}) {
        ASSERT_EQ(window->numberOfRows(), 2);
        EXPECT_EQ(status(*window, 0), L10n::downloadCellStateCompleted());
        EXPECT_EQ(status(*window, 1), L10n::downloadCellStateCompleted());
    }
}

TEST_F(DownloadListWindowTest, JobsWithoutAWindowStillRunOneAfterTheOther)
{
    DownloadQueue queue;
    const auto list = makeList(queue);
    const auto a = fileJob(QStringLiteral("101"), QStringLiteral("Welcome.txt"));
    const auto b = fileJob(QStringLiteral("103"), QStringLiteral("office.jpg"));
    list->registerJob(a);
    list->registerJob(b);
    // Checked right after registering: A holds the list, so B has not been started.
    EXPECT_EQ(b->state(), DownloadJobState::initial);
    ASSERT_TRUE(waitUntil([&] { return b->state() == DownloadJobState::completed; }));
    EXPECT_FALSE(b->error());
    // Two notices with no window open: announcing is the work of the list.
    EXPECT_TRUE(waitUntil([&] { return m_notifications.size() == 2; }));
}

TEST_F(DownloadListWindowTest, RowButtonsPauseResumeAndCancel)
{
    const QByteArray bytes = randomBytes(1024 * 1024);
    const QString id = upload(QStringLiteral("row.bin"), bytes);
    // At 256 KiB a second the 1 MiB file takes about four seconds, which leaves time to look at
    // the row and press its button while the job is running.
    DownloadEndpoints::setBytesPerSecond(m_service.state(), 256 * 1024);
    const auto shown = showList();
    DownloadListWindowController &window = *shown->window;
    const auto job = fileJob(id, QStringLiteral("row.bin"));
    ASSERT_TRUE(showsBytes(window, job));
    DownloadCellView *cell = window.cellAt(0);
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->suspendButton()->isVisible());
    EXPECT_EQ(cell->suspendButton()->text(), L10n::downloadCellButtonSuspend());
    EXPECT_TRUE(cell->progress()->isVisible());
    EXPECT_GT(cell->progressValue(), 0);
    // The bar counts in bytes, so its maximum is the size of the file, here 1,048,576.
    EXPECT_EQ(cell->progressMaximum(), bytes.size());

    cell->suspendButton()->click();
    ASSERT_TRUE(reaches(*job, DownloadJobState::suspended));
    ASSERT_TRUE(waitUntil([&] { return window.cellAt(0)->suspendButton()->text() == L10n::downloadCellButtonResume(); }));
    EXPECT_EQ(status(window, 0), L10n::downloadCellStateSuspended());

    // Takes away the slow rate before the job is resumed, so the rest of the file does not need
    // the remaining seconds.
    DownloadEndpoints::setBytesPerSecond(m_service.state(), 0);
    window.cellAt(0)->suspendButton()->click();
    ASSERT_TRUE(reaches(*job, DownloadJobState::completed));
    ASSERT_TRUE(waitUntil([&] { return status(window, 0) == L10n::downloadCellStateCompleted(); }));
    EXPECT_FALSE(window.cellAt(0)->cancelButton()->isVisible());
    EXPECT_FALSE(window.cellAt(0)->suspendButton()->isVisible());
    // The pause fell in the middle of the transfer. Equal bytes show that the resumed part joined
    // the first part without a gap or a repeat.
    EXPECT_EQ(destinationBytes(QStringLiteral("row.bin")), bytes);

    // Clear takes the finished row away; a cancelled job ends without an announcement.
    window.clear();
    EXPECT_EQ(window.numberOfRows(), 0);
    // The finished download has left its notice in the collection, so the cancelled one is
    // measured against this count and not against zero.
    const int announced = m_notifications.size();
    // Slower still: 1 MiB at 64 KiB a second would take about 16 seconds, so the cancel meets a
    // transfer that is well under way.
    DownloadEndpoints::setBytesPerSecond(m_service.state(), 64 * 1024);
    const auto cancelled = fileJob(id, QStringLiteral("row.bin"));
    window.registerJob(cancelled);
    ASSERT_TRUE(waitUntil([&] { return cancelled->totalBytesWritten() > 0; }));
    window.cellAt(0)->cancelButton()->click();
    // A cancelled job ends in the same state as a finished one. What tells them apart is
    // isCancelled(), checked below, and the text of the row.
    ASSERT_TRUE(reaches(*cancelled, DownloadJobState::completed));
    spinFor(100ms); // a grace period: an announcement that should not come has no sign
    EXPECT_EQ(m_notifications.size(), announced);
    EXPECT_TRUE(m_alerts.isEmpty());
    EXPECT_TRUE(cancelled->isCancelled());
    // The row says what happened.
    EXPECT_TRUE(waitUntil([&] { return status(window, 0) == L10n::downloadCellStateCancelled(); })) << qPrintable(status(window, 0));
}

// A count made while the folder was being listed reaches the row after the job went on to
// run: it belongs to the listing, and is no error.
TEST_F(DownloadListWindowTest, ACountFromTheListingIsNoErrorWhenTheRowGetsItLate)
{
    const auto shown = showList();
    DownloadListWindowController &window = *shown->window;
    const auto job = std::make_shared<WorkerReportingJob>();
    window.registerJob(job);
    // The row has to be there before the job reports; otherwise it would be built from the final
    // state and no late count would reach it.
    ASSERT_TRUE(waitUntil([&] { return window.numberOfRows() == 1 && window.cellAt(0); }));
    // Started after the registration, so what is captured are the errors logged while the reports
    // are handled.
    log::ScopedLogCapture capture(log::LevelError);
    job->listThenRun();
    // A maximum of 0 is how a progress bar shows that it is busy without an amount. A visible bar
    // with another maximum therefore means the row has gone on to "running".
    ASSERT_TRUE(waitUntil([&] { return window.cellAt(0)->progress()->maximum() != 0 && window.cellAt(0)->progress()->isVisible(); }));
    QCoreApplication::processEvents();
    // Turns each logged error into a failure with its own text, which says more than a check that
    // the log is empty.
    for (const log::LogMessage &message : capture.logger().messages())
        ADD_FAILURE() << message.message.toStdString();
    // The count is still displayed: running leaves the text as it is until a byte report replaces
    // it.
    EXPECT_EQ(status(window, 0), DownloadCellDisplay::countText(2));
}

// Walks through the states a row can show and saves a picture of each, checking the texts on the
// way. Each scene but the second has a list of its own, so a transfer from an earlier scene does
// not keep the new job waiting.
TEST_F(DownloadListWindowTest, Screenshots)
{
    // 4 MiB at 512 KiB a second lasts about eight seconds, so this job is still running while the
    // second one is added and both pictures are taken.
    const QString slowID = upload(QStringLiteral("design-review.mov"), randomBytes(4 * 1024 * 1024));
    const QString otherID = upload(QStringLiteral("quarterly-report.pdf"), randomBytes(300 * 1024));
    DownloadEndpoints::setBytesPerSecond(m_service.state(), 512 * 1024);

    // Running, then with a second job waiting behind it.
    const auto running = showList();
    DownloadListWindowController &runningWindow = *running->window;
    const auto movie = fileJob(slowID, QStringLiteral("design-review.mov"));
    ASSERT_TRUE(showsBytes(runningWindow, movie));
    shoot(runningWindow, QStringLiteral("running"));
    const auto report = fileJob(otherID, QStringLiteral("quarterly-report.pdf"));
    runningWindow.registerJob(report);
    ASSERT_EQ(runningWindow.numberOfRows(), 2);
    // A job that has not started yet shows the same text as a suspended one; it has no wording of
    // its own.
    EXPECT_EQ(status(runningWindow, 1), L10n::downloadCellStateSuspended());
    shoot(runningWindow, QStringLiteral("waiting"));

    // Suspended by its row's button: the current job offers to resume.
    const auto suspended = showList();
    DownloadListWindowController &suspendedWindow = *suspended->window;
    // The same item as the waiting job above, which is no duplicate because this list has its own
    // queue. Its 300 KiB last little more than half a second at this rate, so the button is
    // pressed as soon as bytes are shown.
    const auto paused = fileJob(otherID, QStringLiteral("quarterly-report.pdf"));
    ASSERT_TRUE(showsBytes(suspendedWindow, paused));
    suspendedWindow.cellAt(0)->suspendButton()->click();
    ASSERT_TRUE(waitUntil([&] { return suspendedWindow.cellAt(0)->suspendButton()->text() == L10n::downloadCellButtonResume(); }));
    shoot(suspendedWindow, QStringLiteral("suspended"));

    // Verifying while the service works out the hash, then completed.
    DownloadEndpoints::setBytesPerSecond(m_service.state(), 0);
    // Holds back the answer to the hash request for 1.5 seconds, once. Without the delay the
    // verifying state could pass before the row is looked at.
    m_service.faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/files/101/hash")).after(1500ms).times(1));
    const auto verifying = showList();
    DownloadListWindowController &verifyingWindow = *verifying->window;
    const auto welcome = fileJob(QStringLiteral("101"), QStringLiteral("Welcome.txt"));
    verifyingWindow.registerJob(welcome);
    ASSERT_TRUE(waitUntil([&] { return status(verifyingWindow, 0) == L10n::downloadCellStateVerifying(); }));
    shoot(verifyingWindow, QStringLiteral("verifying"));
    ASSERT_TRUE(waitUntil([&] { return status(verifyingWindow, 0) == L10n::downloadCellStateCompleted(); }));
    verifyingWindow.registerJob(fileJob(QStringLiteral("103"), QStringLiteral("office.jpg")));
    // Row 0 already read "completed" before the second job was registered, so it proves nothing
    // alone. Row 1 exists only once both jobs are listed.
    ASSERT_TRUE(waitUntil([&] { return status(verifyingWindow, 0) == L10n::downloadCellStateCompleted()
                                       && status(verifyingWindow, 1) == L10n::downloadCellStateCompleted(); }));
    shoot(verifyingWindow, QStringLiteral("completed"));

    // Failed: the bytes did not match the service's hash.
    m_service.faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/files/203/hash"))
                               .respondWithJson(200, QJsonObject{{QStringLiteral("hash"), QStringLiteral("0000")}}));
    // The service now answers the hash request for item 203 with "0000", so the check after the
    // transfer fails although the bytes arrived.
    const auto failed = showList();
    DownloadListWindowController &failedWindow = *failed->window;
    failedWindow.registerJob(fileJob(QStringLiteral("203"), QStringLiteral("teaser.mp4")));
    ASSERT_TRUE(waitUntil([&] { return status(failedWindow, 0) == L10n::downloadErrorMismatchHash(); }));
    // The row shows the job's state at once; the list hears of it in a queued report.
    ASSERT_TRUE(waitUntil([&] { return !m_alerts.isEmpty(); }));
    ASSERT_EQ(m_alerts.size(), 1);
    EXPECT_EQ(m_alerts.first().messageText, L10n::downloadErrorMismatchHash());
    shoot(failedWindow, QStringLiteral("failed"));

    // Ends what the earlier scenes left open: the movie, the report waiting behind it and the
    // paused job. Their lists are still alive here, so the ends are handled before the test tears
    // them down.
    for (const auto &job : {movie, report, paused})
        job->cancel();
    ASSERT_TRUE(waitUntil([&] { return movie->state() == DownloadJobState::completed && paused->state() == DownloadJobState::completed; }));
}

TEST_F(DownloadListWindowTest, FolderRowsCountWhileListingAndOpenTheirDetailsWhenDone)
{
    // Gives one file in the folder a wrong hash, so the folder ends with one failed and one
    // completed file and the details have both to show.
    m_service.faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/files/202/hash"))
                               .respondWithJson(200, QJsonObject{{QStringLiteral("hash"), QStringLiteral("0000")}}));
    const auto shown = showList();
    DownloadListWindowController &window = *shown->window;
    const auto folder = folderJob(QStringLiteral("200"), QStringLiteral("Design Review"));
    window.registerJob(folder);
    // The top folder is listed; the row counts what was found while the next listing waits.
    ASSERT_TRUE(drive(*folder, [&] { return folder->totalCount() >= 2 && pausing(*folder); }));
    // The status counts the items found so far, while the bar can give no amount before the
    // listing is complete.
    ASSERT_TRUE(waitUntil([&] { return status(window, 0) == DownloadCellDisplay::countText(2); }));
    EXPECT_TRUE(window.cellAt(0)->progress()->isVisible());
    EXPECT_EQ(window.cellAt(0)->progress()->maximum(), 0); // busy, no amount yet
    EXPECT_EQ(window.cellAt(0)->suspendButton()->text(), L10n::downloadCellButtonSuspend());
    shoot(window, QStringLiteral("folder-preparing"));
    // Only a finished folder has details.
    window.clickRow(0);
    EXPECT_FALSE(window.detailWindowController().isWindowVisible());

    // Being completed is not enough: the test also waits until the job has stopped working, so
    // nothing of it is still active when its details are opened.
    ASSERT_TRUE(drive(*folder, [&] { return folder->state() == DownloadJobState::completed && !folder->isWorking(); }));
    // The failure of one file becomes the text of the whole folder's row, and the list raises one
    // alert for the folder.
    ASSERT_TRUE(waitUntil([&] { return status(window, 0) == L10n::downloadErrorMismatchHash(); }));
    ASSERT_TRUE(waitUntil([&] { return !m_alerts.isEmpty(); }));
    ASSERT_EQ(m_alerts.size(), 1);
    // The same click that did nothing while the folder was being listed now opens the details.
    window.clickRow(0);
    FolderDownloadDetailWindowController &details = window.detailWindowController();
    ASSERT_TRUE(details.isWindowVisible());
    EXPECT_EQ(details.window()->windowTitle(), L10n::downloadDetailWindowTitle());
    // The files have results of their own: the first failed its check and the second is still
    // completed, so one bad file did not stop the other.
    ASSERT_EQ(details.numberOfRows(), 2);
    EXPECT_EQ(details.cellAt(0)->filePathLabel()->text(), QStringLiteral("Design Review/Meetings/notes-week14.md"));
    EXPECT_EQ(details.cellAt(0)->statusLabel()->text(), L10n::downloadErrorMismatchHash());
    EXPECT_EQ(details.cellAt(1)->statusLabel()->text(), L10n::downloadCellStateCompleted());
    EXPECT_EQ(details.cellAt(1)->height(), FolderDownloadDetailViewController::RowHeight);
    shoot(*details.window(), QStringLiteral("download-details"));

    // Another finished folder's details take the place of the first's.
    const auto second = folderJob(QStringLiteral("400"), QStringLiteral("社内資料"));
    window.registerJob(second);
    ASSERT_TRUE(drive(*second, [&] { return second->state() == DownloadJobState::completed && !second->isWorking(); }));
    ASSERT_TRUE(waitUntil([&] { return status(window, 0) == L10n::downloadCellStateCompleted(); }));
    // A new job goes in front of completed ones. This makes sure that the click on row 0 meets the
    // second folder and not the first.
    ASSERT_EQ(shown->list->jobs().front(), second);
    window.clickRow(0);
    // The reference taken for the first folder is still used, so the second folder's rows appear
    // in the same details window.
    ASSERT_EQ(details.numberOfRows(), 2);
    // Paths start with the name of the downloaded folder and include the folders below it, as the
    // second row shows.
    EXPECT_EQ(details.cellAt(0)->filePathLabel()->text(), QStringLiteral("社内資料/ガイド.txt"));
    EXPECT_EQ(details.cellAt(1)->filePathLabel()->text(), QStringLiteral("社内資料/規程/社内規程.txt"));
    // isHidden() asks about the label itself, whereas isVisible() would also depend on the widgets
    // around it being shown.
    EXPECT_FALSE(details.cellAt(1)->statusLabel()->isHidden());

    // Below the rows, or on a file row, nothing opens.
    details.dismiss();
    window.clickRow(-1);
    window.registerJob(fileJob(QStringLiteral("101"), QStringLiteral("Welcome.txt")));
    // Row 0 was a completed folder before, so its text alone could still be the old row's. The
    // third row shows that the file's row has been added.
    ASSERT_TRUE(waitUntil([&] { return status(window, 0) == L10n::downloadCellStateCompleted() && window.numberOfRows() == 3; }));
    window.clickRow(0);
    EXPECT_FALSE(details.isWindowVisible());
}

// The window opens wholly inside the available area of its screen: centred the first time, and
// moved up when it was left where its lower edge would be off the screen (it opened at y 595
// with a height of 420 on a screen 1000 pixels high).
TEST_F(DownloadListWindowTest, TheWindowOpensInsideItsScreen)
{
    DownloadQueue queue;
    const auto list = makeList(queue);
    DownloadListWindowController controller(*list);
    QWidget *window = controller.window();
    ASSERT_NE(window, nullptr);
    const QRect area = window->screen()->availableGeometry();
    // A condition for the rest: a window taller than the area could not be placed inside it.
    ASSERT_GE(area.height(), window->height());
    controller.showWindow();
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    // The platform's frame is a few pixels wide here; the window itself is wholly inside.
    EXPECT_TRUE(area.contains(window->geometry())) << window->geometry().y();
    // A few pixels are allowed for the window frame and for rounding when the height is halved.
    EXPECT_LE(std::abs(window->geometry().center().y() - area.center().y()), 4);

    controller.dismiss();
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    // Puts the lower half of the window below the area. For a height of 420 in an area from 0 to
    // 999, the top is at 999 - 210 = 789 and the lower edge at 1208.
    window->setGeometry(QRect(QPoint(area.left() + 10, area.bottom() - window->height() / 2), window->size()));
    controller.showWindow();
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    EXPECT_TRUE(area.contains(window->geometry())) << window->geometry().y();
    // The window is moved up just as far as needed, so its lower edge ends near that of the area.
    // Centring it again would pass the check above but fail this one.
    EXPECT_GE(window->geometry().bottom(), area.bottom() - 4);
}

} // namespace
