// The transfer list window, offscreen, over real jobs against the local service; saves
// $FERROW_BINARY_DIR/screenshots/transfer-list-*.png.

#include "UploadTestSupport.h"

#include "transfer/upload/job/FolderUploadJob.h"
#include "transfer/upload/list/TransferListModel.h"
#include "transfer/upload/queue/UploadJobQueue.h"
#include "transfer/ui/TransferListCellView.h"
#include "transfer/ui/TransferListViewController.h"
#include "transfer/ui/TransferListWindowController.h"

#include "support/AppNotification.h"
#include "support/localization/L10n.h"

#include "core/NotificationCenter.h"
#include "core/SerialQueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <future>

using namespace ferrow;
using ferrow::dev::Fault;
using ferrow::test::waitUntil;

namespace {

class TransferListWindowTest : public ferrow::test::UploadFixture
{
protected:
    void TearDown() override
    {
        m_controller.dismiss();
        UploadFixture::TearDown();
    }

    std::shared_ptr<FileUploadJob> job(const QString &name, qint64 size = 100)
    {
        return makeJob(makeFile(name, size));
    }

    TransferListCellView *cell(int row) { return m_controller.contentViewController()->cellAt(row); }
    // Rows follow the queue, which turns as jobs finish.
    TransferListCellView *cellOf(const std::shared_ptr<FileUploadJob> &job)
    {
        for (int row = 0; row < m_controller.contentViewController()->numberOfRows(); ++row) {
            if (cell(row) && cell(row)->job() == job)
                return cell(row);
        }
        return nullptr;
    }

    void screenshot(const QString &name)
    {
        const QString folder = qEnvironmentVariable("FERROW_BINARY_DIR") + QStringLiteral("/screenshots");
        QDir().mkpath(folder);
        // Not an assertion: lets pending layouts and repaints run, so that the picture is whole.
        ferrow::test::spinFor(std::chrono::milliseconds(30));
        EXPECT_TRUE(m_controller.window()->grab().save(folder + QStringLiteral("/transfer-list-") + name + QStringLiteral(".png")));
    }

    NotificationCenter m_center;
    UploadJobQueue m_queue{m_center};
    std::vector<UserNotification> m_notices;
    TransferListModel m_model{m_queue, m_center, [this](const UserNotification &n) { m_notices.push_back(n); }};
    TransferListWindowController m_controller{m_model};
};

TEST_F(TransferListWindowTest, RowsShowWaitingUploadingAndSuspendedJobs)
{
    // The first job's one part goes slowly, so that the list can be seen while it is sent.
    m_service.faults().add(Fault::on("PUT", "/storage/.*").slowBody(2 * 1024 * 1024).times(1));
    const auto uploading = job(QStringLiteral("Quarterly report.pdf"), 8 * 1024 * 1024);
    const auto waiting = job(QStringLiteral("Site photos.zip"));
    m_controller.showWindow(uploading);
    m_controller.showWindow(waiting);
    ASSERT_TRUE(m_controller.isWindowVisible());
    EXPECT_EQ(m_controller.window()->windowTitle(), L10n::transferListWindowTitleUpload());
    EXPECT_EQ(m_controller.clearButton()->toolTip(), L10n::transferListWindowToolbarButtonTooltipClear());
    ASSERT_TRUE(waitUntil([&] {
        return uploading->progress().fractionCompleted() > 0.25 && cell(0) && cell(1)
            && cell(1)->statusLabel()->text() == L10n::transferStateInitial();
    }));

    ASSERT_EQ(m_controller.contentViewController()->numberOfRows(), 2);
    EXPECT_EQ(cell(1)->statusLabel()->text(), L10n::transferStateInitial());
    EXPECT_TRUE(cell(1)->cancelButton()->isVisible());
    EXPECT_FALSE(cell(1)->switchButton()->isVisible());
    screenshot(QStringLiteral("waiting"));

    ASSERT_TRUE(waitUntil([&] {
        return uploading->progress().fractionCompleted() > 0.5 && cell(0)->progressBar()->isVisible()
            && cell(0)->statusLabel()->text().contains(QStringLiteral(" / 8.4 MB"));
    }));
    EXPECT_TRUE(cell(0)->progressBar()->isVisible());
    EXPECT_TRUE(cell(0)->statusLabel()->text().contains(QStringLiteral(" / 8.4 MB"))) << qPrintable(cell(0)->statusLabel()->text());
    EXPECT_EQ(cell(0)->switchButton()->text(), L10n::transferSuspend());
    screenshot(QStringLiteral("uploading"));

    cell(0)->switchButtonClick();
    ASSERT_TRUE(waitForState(*uploading, FileUploadSuspendedState::shared()));
    ASSERT_TRUE(waitUntil([&] { return cell(0)->switchButton()->text() == L10n::transferResume(); }));
    EXPECT_EQ(cell(0)->statusLabel()->text(), L10n::transferStateSuspended());
    EXPECT_FALSE(cell(0)->progressBar()->isVisible());
    EXPECT_TRUE(cell(0)->cancelButton()->isVisible());
    screenshot(QStringLiteral("suspended"));

    // A paused job holds the queue: nobody was told, nothing else started.
    EXPECT_TRUE(m_notices.empty());
    EXPECT_FALSE(waiting->isReady());
    cell(1)->cancelButtonClick();
    ASSERT_TRUE(waitUntil([&] { return m_controller.contentViewController()->numberOfRows() == 1; }));
    cell(0)->switchButtonClick();
    ASSERT_TRUE(driveUntil([&] { return uploading->isTerminated() && m_notices.size() == 1; }));
    EXPECT_EQ(downloadedSha1(QStringLiteral("Quarterly report.pdf")), sha1Of(uploading->file().path()));
}

// A folder upload shows the list before its job exists, in the list's first mode; the job then
// opens it for uploads, and the list already on screen shows the job's row.
TEST_F(TransferListWindowTest, AListShownBeforeItsUploadFollowsTheModeItIsOpenedIn)
{
    m_controller.showWindow();
    ASSERT_TRUE(m_controller.isWindowVisible());
    EXPECT_EQ(m_controller.contentViewController()->behavior(), TransferBehavior::download);
    const auto upload = job(QStringLiteral("Team folder notes.txt"));
    m_controller.showWindow(upload);
    EXPECT_EQ(m_controller.contentViewController()->behavior(), TransferBehavior::upload);
    ASSERT_TRUE(waitUntil([&] { return cellOf(upload) != nullptr; }));
    EXPECT_TRUE(cellOf(upload)->isVisible());
    screenshot(QStringLiteral("opened-before-its-upload"));
    ASSERT_TRUE(driveUntil([&] { return upload->isTerminated(); }));
}

TEST_F(TransferListWindowTest, RowsShowFinishedAndFailedJobsUntilTheyAreCleared)
{
    const auto done = job(QStringLiteral("Minutes.txt"));
    m_controller.showWindow(done);
    ASSERT_TRUE(driveUntil([&] { return m_notices.size() == 1 && cell(0) && cell(0)->statusLabel()->text() == L10n::transferStateTerminated(); }));
    EXPECT_FALSE(cell(0)->cancelButton()->isVisible());
    EXPECT_FALSE(cell(0)->switchButton()->isVisible());
    screenshot(QStringLiteral("done"));

    // A folder of that name is in the way: the service refuses the upload.
    const auto failed = job(QStringLiteral("Photos"));
    m_controller.showWindow(failed);
    ASSERT_TRUE(driveUntil([&] { return m_notices.size() == 2 && cellOf(failed) && failed->error()
                                        && cellOf(failed)->statusLabel()->text() == failed->error()->localizedDescription(); }));
    EXPECT_EQ(cellOf(done)->statusLabel()->text(), L10n::transferStateTerminated());
    screenshot(QStringLiteral("failed"));

    m_controller.clearButton()->click();
    ASSERT_TRUE(waitUntil([&] { return m_controller.contentViewController()->numberOfRows() == 0; }));
    EXPECT_EQ(m_queue.count(), 0);
}

TEST_F(TransferListWindowTest, ListsShownAgainAndAgainTellEachFinishOnce)
{
    TransferListWindowController second(m_model);
    const auto a = job(QStringLiteral("a.txt"));
    const auto b = job(QStringLiteral("b.txt"));
    m_controller.showWindow(a);
    m_controller.dismiss();
    m_controller.showWindow();
    second.showWindow(b);
    second.dismiss();
    second.showWindow();
    ASSERT_TRUE(driveUntil([&] { return a->isTerminated() && b->isTerminated() && m_notices.size() >= 2; }));
    ferrow::test::spinFor(std::chrono::milliseconds(100)); // a grace period: a second notice of a finish has no sign
    ASSERT_EQ(m_notices.size(), 2u);
    EXPECT_EQ(m_notices[0].subtitle, QStringLiteral("a.txt"));
    EXPECT_EQ(m_notices[1].subtitle, QStringLiteral("b.txt"));
    EXPECT_EQ(second.contentViewController()->numberOfRows(), 2);

    // The request to show the upload list reaches a loaded upload list only.
    second.dismiss();
    TransferListWindowController downloads(m_model);
    m_center.post(AppNotification::openUploadListWindow());
    // The request comes to each list as a queued call on its (this) thread.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(second.isWindowVisible());
    EXPECT_FALSE(downloads.isWindowLoaded());
    second.dismiss();
}

TEST_F(TransferListWindowTest, FolderRowShowsScanningCreatingAndUploading)
{
    const QString local = ferrow::test::scratchDir(QStringLiteral("folders")) + QStringLiteral("/Site survey");
    ASSERT_TRUE(QDir().mkpath(local + QStringLiteral("/Drawings")));
    for (const auto &[name, size] : {std::pair{QStringLiteral("photos.zip"), 6 * 1024 * 1024},
                                     std::pair{QStringLiteral("Drawings/plan.pdf"), 300 * 1024}}) {
        QFile file(local + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'f'));
    }

    std::optional<QString> top;
    m_callbacks.createFolder(QStringLiteral("0"), QStringLiteral("Site survey"), [&](const QString &id) { top = id; },
                             [](const Error &) {});
    ASSERT_TRUE(waitUntil([&] { return top.has_value(); }));
    // Each stage is held until the row was seen in it (on a busy machine that can take longer
    // than any fixed hold): the knock, the folder inside, the second part of the large file. A
    // test that fails lets the requests go as its promises are broken.
    std::promise<void> knocked, created, uploaded;
    const int holds[] = {
        m_service.faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/items/knock")).heldUntil(knocked.get_future().share()).times(1)),
        m_service.faults().add(Fault::on(QStringLiteral("POST"), QStringLiteral("/folders")).heldUntil(created.get_future().share()).times(1)),
        m_service.faults().add(Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*/2")).heldUntil(uploaded.get_future().share()).times(1)),
    };
    m_service.faults().add(Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).slowBody(2 * 1024 * 1024));
    FolderUploadJob::Options options;
    options.client = &m_callbacks;
    options.restClient = &m_client;
    options.fileOptions.clock = m_clock;
    options.fileOptions.partSize = PartSize;
    options.fileOptions.openUploadsFolder = recordsFolder();
    const auto folder = FolderUploadJob::create(*top, local, QStringLiteral("Site survey"), options);
    // The folder jobs' queue is held until the row is there, so that the row sees every state.
    QSemaphore held, release;
    FolderUploadJob::queue().async([&] {
        held.release();
        release.acquire();
    });
    held.acquire();
    m_controller.showWindow(folder);
    const bool rowMade = waitUntil([&] { return cell(0) != nullptr; });
    release.release();
    ASSERT_TRUE(rowMade);

    const auto rowShows = [&](const QString &status) {
        return waitUntil([&] { return cell(0) && cell(0)->statusLabel()->text() == status; });
    };
    ASSERT_TRUE(rowShows(L10n::transferUploadFolderStateScanning()));
    EXPECT_EQ(cell(0)->nameLabel()->text(), QStringLiteral("Site survey"));
    EXPECT_TRUE(waitUntil([&] { return cell(0)->progressBar()->isVisible(); }));
    ferrow::test::spinFor(std::chrono::milliseconds(100)); // a grace period: words that must not change have no sign
    // The progress of the start does not take the place of the words.
    EXPECT_EQ(cell(0)->statusLabel()->text(), L10n::transferUploadFolderStateScanning());
    screenshot(QStringLiteral("folder-scanning"));
    knocked.set_value();
    ASSERT_TRUE(rowShows(L10n::transferUploadFolderStateCreating()));
    screenshot(QStringLiteral("folder-creating"));
    created.set_value();
    ASSERT_TRUE(waitUntil([&] {
        return folder->isUploading() && folder->progress().fractionCompleted() > 0.2
            && cell(0)->statusLabel()->text().contains(QStringLiteral(" / 6.6 MB"));
    }));
    EXPECT_TRUE(cell(0)->statusLabel()->text().contains(QStringLiteral(" / 6.6 MB"))) << qPrintable(cell(0)->statusLabel()->text());
    EXPECT_EQ(cell(0)->switchButton()->text(), L10n::transferSuspend());
    screenshot(QStringLiteral("folder-uploading"));
    uploaded.set_value();

    ASSERT_TRUE(driveUntil([&] { return folder->isTerminated() && m_notices.size() == 1; }));
    EXPECT_FALSE(folder->error());
    EXPECT_EQ(m_notices[0].subtitle, QStringLiteral("Site survey"));
    for (const int hold : holds)
        EXPECT_EQ(m_service.faults().appliedCount(hold), 1) << "hold " << hold;
}

} // namespace
