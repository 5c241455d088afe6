/*
 * Runs the chooser through its real window: buttons, tree view, folder popup, name sheet and
 * alerts. The fixture builds a controller on the test service and a hand-moved clock, and its
 * service callbacks record uploads, downloads and requests for the download list. Each test opens
 * the window with show(), acts on the widgets, and checks both what they display and what was
 * recorded. Tree rows arrive only after the clock is advanced and the service has answered, so
 * tests expand folders through helpers that do both. Several tests also save pictures of the
 * window along the way.
 */
#include "chooser/ui/ChooseItemWindowController.h"

#include "downloader/model/job/FileDownloadJob.h"
#include "support/localization/L10n.h"
#include "transfer/upload/model/TransferJob.h"
#include "transfer/ui/SuggestFolderNameView.h"

#include "EndpointClientFixture.h"
#include "FerrowRestClient.h"

#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "testing/ManualClock.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>

using ferrow::dev::Fault;

namespace ferrow::test {
namespace {

// The callbacks handed to the controller capture this, and the controller uses the clock, defaults
// and REST client. m_controller is declared last so that it is destroyed before all of them.
class ChooseItemWindowTest : public EndpointClientFixture
{
protected:
    ChooseItemWindowTest()
        : m_rest(m_client)
    {
        ChooseItemWindowServices services;
        services.model = ChooseItemServices{&m_rest, ChooseItemTreeModel::restClientLister(m_client), m_clock,
                                            &m_defaults,
                                            [this](std::shared_ptr<DownloadJob> job) {
                                                // Accepts every job, duplicates included, so the
                                                // refusal of an item already in the list cannot be
                                                // tested with this fixture.
                                                m_downloads.push_back(job);
                                                return true;
                                            }};
        services.queueUpload = [this](std::shared_ptr<UploadJob> job) { m_uploads.push_back(job); };
        services.showDownloadList = [this] { ++m_downloadLists; };
        m_controller = std::make_unique<ChooseItemWindowController>(std::move(services));
    }

    ChooseItemTreeModel &tree() { return m_controller->viewModel().tree(); }
    QTreeView &outline() { return *m_controller->outlineView(); }
    // Finds the row afresh each time; an index kept from before a fetch or a reopening may no
    // longer be valid.
    QModelIndex row(const QString &ID) { return tree().indexOfID(ID); }

    // Sets behavior and paths before the window shows. Events are then processed so that
    // visibility and layout are up to date when the test looks at the widgets. Unlike nullopt, the
    // default here is an empty list.
    void show(TransferBehavior behavior, const QStringList &paths = {})
    {
        m_controller->setBehavior(behavior);
        m_controller->setUploadPaths(paths);
        m_controller->showWindow();
        QCoreApplication::processEvents();
    }

    // A folder counts as unfetched when its one child is the loading row. A fetched folder with a
    // single item also has one child, so the role has to be checked along with the count.
    bool isUnfetched(const QModelIndex &index)
    {
        return tree().rowCount(index) == 1 && tree().index(0, 0, index).data(ChooseItemTreeModel::IsLoadingRole).toBool();
    }

    // Opens the folder's disclosure triangle, lets the clock reach the fetch and waits for its rows.
    bool expand(const QString &ID)
    {
        outline().expand(row(ID));
        m_clock->advance(ChooseItemTreeModel::FetchDelay);
        // The row is looked up inside the condition, since the tree changes while waiting.
        return waitUntil([&] { return !isUnfetched(row(ID)); });
    }

    // Lists the direct children only. For an unfetched folder the result would hold the loading
    // row, so call expand() first.
    QStringList titles(const QString &ID)
    {
        QStringList result;
        for (int r = 0; r < tree().rowCount(row(ID)); ++r)
            result << tree().index(r, 0, row(ID)).data().toString();
        return result;
    }

    void select(const QString &ID)
    {
        // Moves the current index and replaces the selection in one step, as a click on the row
        // does, so the button state follows.
        outline().selectionModel()->setCurrentIndex(row(ID), QItemSelectionModel::ClearAndSelect);
    }

    QMessageBox *alert()
    {
        // Boxes that were closed can remain children of the window, so only a visible one counts.
        // The null result lets a test wait for an alert to appear.
        for (QMessageBox *box : m_controller->window()->findChildren<QMessageBox *>()) {
            if (box->isVisible())
                return box;
        }
        return nullptr;
    }

    // Saves the window, with a sheet over its top edge when one shows, as
    // $FERROW_BINARY_DIR/screenshots/chooser-<name>.png.
    void shoot(const QString &name, QWidget *sheet = nullptr)
    {
        // Pending layout and paint events are handled first, so the picture shows the current
        // state.
        QCoreApplication::processEvents();
        QPixmap shot = m_controller->window()->grab();
        if (sheet) {
            // Grabbing the window does not include a sheet that is a window of its own, so the
            // sheet is painted on top, centered: a 400 wide sheet on a 600 wide window starts at x
            // = 100.
            const QPixmap top = sheet->grab();
            QPainter painter(&shot);
            painter.drawPixmap((shot.width() - top.width()) / 2, 0, top);
        }
        const QString folder = qEnvironmentVariable("FERROW_BINARY_DIR") + QStringLiteral("/screenshots");
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/chooser-") + name + QStringLiteral(".png");
        // A picture that cannot be saved fails the test but does not end it, so the later checks
        // still run.
        EXPECT_TRUE(shot.save(path)) << path.toStdString();
    }

    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>();
    QTemporaryDir m_scratch;
    UserDefaults m_defaults{m_scratch.filePath(QStringLiteral("defaults.ini"))};
    kvt::FerrowRestClient m_rest;
    std::vector<std::shared_ptr<DownloadJob>> m_downloads;
    std::vector<std::shared_ptr<UploadJob>> m_uploads;
    int m_downloadLists = 0;
    std::unique_ptr<ChooseItemWindowController> m_controller;
};

TEST_F(ChooseItemWindowTest, DownloadBrowsesLazilyAndKeepsTheChooserOpen)
{
    show(TransferBehavior::download);
    EXPECT_EQ(m_controller->transferButton()->text(), L10n::chooseTransferTargetButtonDownload());
    EXPECT_FALSE(m_controller->transferButton()->isEnabled());
    EXPECT_TRUE(m_controller->defaultDownloadFolderPopUpButton()->isVisible());
    ASSERT_EQ(tree().rowCount(), 2);
    shoot(QStringLiteral("roots"));

    outline().expand(row(QStringLiteral("02")));
    // The clock has not moved yet, so the folder is open but still shows its loading row. This is
    // the one moment at which the picture below can be taken.
    EXPECT_TRUE(isUnfetched(row(QStringLiteral("02"))));
    shoot(QStringLiteral("project-loading"));
    m_clock->advance(ChooseItemTreeModel::FetchDelay);
    ASSERT_TRUE(waitUntil([&] { return !isUnfetched(row(QStringLiteral("02"))); }));
    // Replacing the loading row with the real ones must not fold the folder again.
    EXPECT_TRUE(outline().isExpanded(row(QStringLiteral("02"))));
    ASSERT_TRUE(expand(QStringLiteral("200")));
    ASSERT_TRUE(expand(QStringLiteral("201")));
    shoot(QStringLiteral("project-expanded"));

    // Neither root is something to download; an item is, and it goes to the list.
    for (const char *ID : {"01", "02"}) {
        select(QLatin1String(ID));
        EXPECT_FALSE(m_controller->transferButton()->isEnabled()) << ID;
    }
    select(QStringLiteral("202"));
    ASSERT_TRUE(m_controller->transferButton()->isEnabled());
    // The folder must not exist beforehand, or the last check of this test would pass without the
    // transfer having made it.
    ASSERT_FALSE(QFileInfo::exists(Paths::downloadsDirectory()));
    m_controller->transferButton()->click();
    ASSERT_EQ(m_downloads.size(), 1u);
    EXPECT_EQ(m_downloads[0]->name(), QStringLiteral("notes-week14.md"));
    EXPECT_EQ(m_downloadLists, 1);
    EXPECT_TRUE(m_controller->isWindowVisible());
    // A home without its Downloads folder gets one for the download to land in.
    EXPECT_TRUE(QFileInfo(Paths::downloadsDirectory()).isDir());
}

TEST_F(ChooseItemWindowTest, ReopeningForAnUploadStartsOverWithFoldersItMayFill)
{
    show(TransferBehavior::download);
    ASSERT_TRUE(expand(QStringLiteral("02")));
    // Read now, because reopening the window starts the tree over and drops these rows.
    const QStringList downloadProjects = titles(QStringLiteral("02"));
    select(QStringLiteral("200"));
    m_controller->cancelButton()->click();
    EXPECT_FALSE(m_controller->isWindowVisible());

    show(TransferBehavior::upload, {m_scratch.filePath(QStringLiteral("a.txt"))});
    // The earlier visit had fetched and opened 02. Both must be undone, since the rows offered for
    // an upload differ from those for a download.
    EXPECT_TRUE(isUnfetched(row(QStringLiteral("02"))));
    EXPECT_FALSE(outline().isExpanded(row(QStringLiteral("02"))));
    EXPECT_EQ(m_controller->transferButton()->text(), L10n::chooseTransferTargetButtonUpload());
    EXPECT_FALSE(m_controller->transferButton()->isEnabled());
    EXPECT_FALSE(m_controller->defaultDownloadFolderPopUpButton()->isVisible());
    EXPECT_FALSE(m_controller->defaultDownloadFolderLabel()->isVisible());

    // The uploader's project appears only here, the previewer's nowhere, files never.
    ASSERT_TRUE(expand(QStringLiteral("02")));
    const QStringList uploadProjects = titles(QStringLiteral("02"));
    EXPECT_TRUE(uploadProjects.contains(QStringLiteral("Submissions")));
    EXPECT_FALSE(downloadProjects.contains(QStringLiteral("Submissions")));
    for (const QStringList &shown : {uploadProjects, downloadProjects})
        EXPECT_FALSE(shown.contains(QStringLiteral("Previews")));
    ASSERT_TRUE(expand(QStringLiteral("200")));
    EXPECT_FALSE(titles(QStringLiteral("200")).contains(QStringLiteral("teaser.mp4")));
    // Root 01 can take an upload although it cannot be downloaded; 02 can do neither.
    select(QStringLiteral("01"));
    EXPECT_TRUE(m_controller->transferButton()->isEnabled());
    select(QStringLiteral("02"));
    EXPECT_FALSE(m_controller->transferButton()->isEnabled());
    shoot(QStringLiteral("upload"));

    // Closing the window itself, not only the Cancel button, must clear the paths.
    m_controller->window()->close();
    EXPECT_FALSE(m_controller->viewModel().uploadPaths());
}

TEST_F(ChooseItemWindowTest, FolderUploadAsksForAnotherNameWhenTheFirstIsTaken)
{
    const QString folder = m_scratch.filePath(QStringLiteral("Photos"));
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/a.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a");
    file.close();
    show(TransferBehavior::upload, {folder});
    select(QStringLiteral("01"));
    m_controller->transferButton()->click();
    // Busy while the service makes the folder.
    EXPECT_FALSE(outline().isEnabled());
    EXPECT_FALSE(m_controller->cancelButton()->isEnabled());
    EXPECT_FALSE(m_controller->transferButton()->isEnabled());
    EXPECT_TRUE(m_controller->loadingIndicator()->isVisible());

    SuggestFolderNameView &sheet = *m_controller->suggestFolderNameView();
    // Waits for the sheet and for its text, because the name may be filled in after the sheet
    // shows.
    ASSERT_TRUE(waitUntil([&] { return sheet.isVisible() && !sheet.nameField()->text().isEmpty(); }));
    EXPECT_EQ(sheet.nameField()->text(), QStringLiteral("Photos (1)"));
    EXPECT_TRUE(outline().isEnabled());
    EXPECT_FALSE(m_controller->loadingIndicator()->isVisible());
    EXPECT_TRUE(m_uploads.empty());
    shoot(QStringLiteral("folder-name-sheet"), &sheet);

    sheet.createButton()->click();
    // The remaining checks follow without another wait: once the upload is recorded, the sheet and
    // the window must already be gone and the paths forgotten.
    ASSERT_TRUE(waitUntil([&] { return !m_uploads.empty(); }));
    EXPECT_EQ(m_uploads[0]->name(), QStringLiteral("Photos (1)"));
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_FALSE(m_controller->isWindowVisible());
    EXPECT_FALSE(m_controller->viewModel().uploadPaths());
}

TEST_F(ChooseItemWindowTest, FailedListingFoldsTheFolderAndShowsTheAlert)
{
    // Limited to one answer, so the second attempt at the end of the test reaches the real
    // listing.
    m_service.faults().add(Fault::on("GET", "/folders/02/nodes").respondWith(500).times(1));
    show(TransferBehavior::download);
    outline().expand(row(QStringLiteral("02")));
    m_clock->advance(ChooseItemTreeModel::FetchDelay);
    ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }));
    EXPECT_EQ(alert()->informativeText(), L10n::itemTreeRetryAfterConnecting());
    EXPECT_EQ(alert()->icon(), QMessageBox::Critical);
    // The folder is folded and gets its loading row back. Without both, opening it again would not
    // start a new fetch.
    EXPECT_FALSE(outline().isExpanded(row(QStringLiteral("02"))));
    EXPECT_TRUE(isUnfetched(row(QStringLiteral("02"))));
    shoot(QStringLiteral("error-alert"), alert());
    alert()->close();

    // Opening it again asks again.
    ASSERT_TRUE(expand(QStringLiteral("02")));
    EXPECT_FALSE(titles(QStringLiteral("02")).isEmpty());
}

TEST_F(ChooseItemWindowTest, OtherFolderOfThePopupBecomesTheDownloadFolder)
{
    show(TransferBehavior::download);
    QComboBox &popup = *m_controller->defaultDownloadFolderPopUpButton();
    // A combo box does not tell whether an entry is enabled; that is kept in the items of its
    // model.
    const auto *items = qobject_cast<QStandardItemModel *>(popup.model());
    ASSERT_TRUE(items);
    EXPECT_FALSE(items->item(ChooseItemWindowController::DownloadFolderItem)->isEnabled());
    EXPECT_EQ(popup.currentIndex(), ChooseItemWindowController::DownloadFolderItem);
    EXPECT_EQ(m_controller->viewModel().downloadFolder(), m_defaults.value(ChooseItemViewModel::DefaultDownloadFolderPathKey));

    const QString chosen = m_scratch.filePath(QStringLiteral("Incoming"));
    ASSERT_TRUE(QDir().mkpath(chosen));
    const struct {
        const char *name;
        bool accept;
        QString folder;
    } cases[] = {
        {"cancelled", false, m_controller->viewModel().downloadFolder()},
        {"chosen", true, chosen},
    };
    for (const auto &c : cases) {
        popup.setCurrentIndex(ChooseItemWindowController::ChooseFolderItem);
        // Setting the index from code does not emit activated(), which Qt keeps for choices made
        // by the user, so the test emits it itself.
        Q_EMIT popup.activated(ChooseItemWindowController::ChooseFolderItem);
        QFileDialog *dialog = m_controller->downloadFolderDialog();
        ASSERT_TRUE(dialog) << c.name;
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal) << c.name;
        if (c.accept) {
            // The parent is opened and the folder selected in it, so that accepting yields
            // Incoming and not the directory being shown.
            dialog->setDirectory(m_scratch.path());
            dialog->selectFile(chosen);
            // The dialog's own Choose: QFileDialog::accept through the public QDialog slot.
            static_cast<QDialog *>(dialog)->accept();
        } else {
            dialog->reject();
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(m_controller->viewModel().downloadFolder(), c.folder) << c.name;
        // The popup must return to the folder entry after either outcome, or it would go on
        // showing the entry that opens the dialog.
        EXPECT_EQ(popup.currentIndex(), ChooseItemWindowController::DownloadFolderItem) << c.name;
    }
    EXPECT_EQ(popup.itemText(ChooseItemWindowController::DownloadFolderItem), QStringLiteral("Incoming"));

    show(TransferBehavior::download);
    ASSERT_TRUE(expand(QStringLiteral("01")));
    select(QStringLiteral("101"));
    // Calls the controller directly instead of clicking the button; the selection made above
    // decides what is downloaded.
    m_controller->transfer();
    ASSERT_EQ(m_downloads.size(), 1u);
    // The list receives the base type, while the destination is read from the file job.
    const auto job = std::dynamic_pointer_cast<FileDownloadJob>(m_downloads[0]);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->name(), QStringLiteral("Welcome.txt"));
    EXPECT_EQ(job->destFolderURL(), QUrl::fromLocalFile(chosen));
}

} // namespace
} // namespace ferrow::test
