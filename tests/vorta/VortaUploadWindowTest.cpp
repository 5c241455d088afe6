// The upload window offscreen: a batch chosen in its file panel goes through the local gateway,
// is moved into the folder by the helper-job server and finished by the service's push event;
// the rows, header and footer follow; the title bar's close goes through the store.

#include "VortaPushRig.h"
#include "VortaTestSupport.h"
#include "VortaWindowHost.h"

#include "vorta/Redux/VORTAThunkAction/VORTAOpenPanel.h"
#include "vorta/infra/VORTATransportMonitor.h"
#include "vorta/ui/upload/VORTAUploadTransportCellView.h"
#include "vorta/ui/upload/VORTAUploadWindowController.h"
#include "vorta/ui/VORTAFileDialogPanel.h"

#include "core/Paths.h"

#include "pusher/PusherAppStore.h"
#include "pusher/PusherClient.h"
#include "pusher/PusherService.h"

#include "support/localization/L10n.h"

#include "core/Keychain.h"
#include "testing/ManualClock.h"
#include "testing/MemoryKeychainBackend.h"

#include "DevServiceFixture.h"
#include "KVTRestClient.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <httplib.h>

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

using namespace std::chrono_literals;

// The delegate's side of the store with the real upload window.
using WindowHost = TransferWindowHost<VORTAUploadWindowController, VORTAWindow::upload>;

struct RecordingPusherAppStore : PusherAppStore
{
    void receivedEnableDownloadingEvent(const PusherVortaEnableDownloadEvent &) override {}
    void receivedFinishUploadingEvent(const PusherVortaFinishUploadingEvent &event) override { finishes.push_back(event); }
    void showAlertDialogFailedUploading() override {}
    std::vector<PusherVortaFinishUploadingEvent> finishes;
};

class UploadWindowTest : public GatewayFixture
{
protected:
    void SetUp() override
    {
        GatewayFixture::SetUp();
        m_folder = scratchDir(QStringLiteral("vorta-window"));
        m_host->helperURL = helperURL();
        m_rig = std::make_unique<StoreRig>(gateway().baseUrl(), m_host);
    }
    void TearDown() override
    {
        if (m_host->controller)
            delete m_host->controller.data();
        m_rig.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        GatewayFixture::TearDown();
    }

    AppStore &store() { return m_rig->store(); }
    const VORTAUploadState &upload() { return m_rig->state().vortaUploadState; }
    VORTAUploadWindowController &window() { return *m_host->controller; }
    // Opens the window as an accepted link does and lets it ask for files.
    void openFromLink(const QString &folderID = QStringLiteral("104"))
    {
        m_prep = std::make_unique<VORTAPreparatoryContext>(demoUpload(m_folder, folderID));
        store().dispatch(AppStateAction::ShowVORTAWindow{&store(), *m_prep});
        m_rig->advance(300ms);
    }
    QStringList states() { return m_rig->uploadStates(); }
    [[nodiscard]] bool drive(const std::function<bool()> &done, int steps = StoreRig::UntilDone,
                             std::source_location where = std::source_location::current())
    {
        return m_rig->drive(done, steps, where);
    }

    QString m_folder;
    std::shared_ptr<WindowHost> m_host = std::make_shared<WindowHost>();
    std::unique_ptr<StoreRig> m_rig;
    std::unique_ptr<VORTAPreparatoryContext> m_prep;
};

TEST_F(UploadWindowTest, ALinksBatchGoesThroughTheGatewayIntoTheFolderAndTheWindowCloses)
{
    // The service's finish events come over the user's push channel.
    PushRig push(devService(), me(), std::make_shared<RigPusherAppStore>(store()));
    ASSERT_TRUE(push.subscribed);

    openFromLink();
    ASSERT_TRUE(m_host->controller);
    EXPECT_TRUE(window().isWindowVisible());
    EXPECT_EQ(window().window()->windowTitle(), L10n::vortaFastUpload());
    ASSERT_EQ(m_host->panel->openings, 1);

    QByteArray smallSha1;
    QByteArray largeSha1;
    const QString small = writeFile(m_folder + QStringLiteral("/notes.txt"), 200 * 1024 + 1, &smallSha1);
    const QString large = writeFile(m_folder + QStringLiteral("/large sample.bin"), 64 * 1024 * 1024, &largeSha1);
    // Slow enough that the large file is seen on its way: its data takes 8 s, so that a poll
    // lands between 5 % and 90 % however long a busy machine keeps each poll's answer.
    gateway().setPacing(8 * 1024 * 1024);
    m_host->panel->answer(true, {QUrl::fromLocalFile(small), QUrl::fromLocalFile(large)});
    m_rig->queue.drain();
    ASSERT_EQ(window().numberOfRows(), 2);
    EXPECT_EQ(window().cellAt(1)->primaryLabel()->text(), QStringLiteral("large sample.bin"));
    EXPECT_EQ(window().cellAt(1)->secondaryLabel()->text(), L10n::vortaMessageUploadWaiting(QStringLiteral("64 MB")));
    EXPECT_EQ(window().footerButton()->text(), L10n::vortaCancelAll());
    EXPECT_EQ(window().progressLabel()->text(), QStringLiteral("0/2"));
    QApplication::processEvents();
    saveScreenshot(window().window(), QStringLiteral("vorta-upload-waiting"));

    ASSERT_TRUE(drive([&] {
        const auto &second = upload().operations[1];
        return second.transportInfo && second.transportInfo->percent > 5 && second.transportInfo->percent < 90;
    }));
    EXPECT_EQ(states()[1], QStringLiteral("transporting"));
    EXPECT_FALSE(window().cellAt(1)->progressIndicator()->isHidden());
    EXPECT_TRUE(window().cellAt(1)->actionButton()->isEnabled());
    QApplication::processEvents();
    saveScreenshot(window().window(), QStringLiteral("vorta-upload-transferring"));

    // The service pushes each file's end once it moved it.
    ASSERT_TRUE(drive([&] { return states() == QStringList({"completed", "completed"}); }))
        << states().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(storedSha1(QStringLiteral("104"), QStringLiteral("notes.txt")), QString::fromLatin1(smallSha1));
    EXPECT_EQ(storedSha1(QStringLiteral("104"), QStringLiteral("large sample.bin")), QString::fromLatin1(largeSha1));
    ASSERT_EQ(m_rig->notices.size(), 2u);
    for (const UserNotification &notice : m_rig->notices)
        EXPECT_EQ(notice.title, L10n::vortaNotifyUploadSucceeded());
    EXPECT_EQ(window().progressLabel()->text(), QStringLiteral("2/2"));
    EXPECT_EQ(window().footerButton()->text(), L10n::close());

    window().footerButton()->click();
    EXPECT_TRUE(upload().operations.empty());
    EXPECT_EQ(m_host->dismissed, 1);
    EXPECT_FALSE(m_host->controller);
}

TEST_F(UploadWindowTest, AFinishedBatchShowsEachEndingAndOffersClose)
{
    openFromLink();
    const QString a = writeFile(m_folder + QStringLiteral("/arrived.mov"), 3 * 1024 * 1024);
    const QString b = writeFile(m_folder + QStringLiteral("/left out.mov"), 5 * 1024);
    const QString c = writeFile(m_folder + QStringLiteral("/refused.mov"), 700 * 1024);
    store().dispatch(VORTAUploadStateAction::CreateUploadContexts{
        {QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), QUrl::fromLocalFile(c)}, *m_prep});
    const auto context = [this](int i) { return upload().operations[size_t(i)].context; };
    store().dispatch(VORTAUploadOperationStateAction::RequestTransportError{VORTAClientAPIError::failedToCreateNewTransport(), context(2)});
    store().dispatch(VORTAUploadOperationStateAction::Completed{context(0)});
    // The row of a waiting file removes it; put back, the batch is cancelled.
    EXPECT_FALSE(window().cellAt(1)->actionButton()->isHidden());
    window().cellAt(1)->actionButton()->click();
    EXPECT_EQ(upload().operations.size(), 2u);
    store().dispatch(VORTAUploadStateAction::CreateUploadContexts{
        {QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), QUrl::fromLocalFile(c)}, *m_prep});
    store().dispatch(VORTAUploadOperationStateAction::RequestTransportError{VORTAClientAPIError::failedToCreateNewTransport(), context(2)});
    store().dispatch(VORTAUploadOperationStateAction::Completed{context(0)});
    window().footerButton()->click();
    EXPECT_EQ(states(), QStringList({"completed", "canceled", "failed"}));
    EXPECT_EQ(window().footerButton()->text(), L10n::close());
    EXPECT_EQ(window().progressLabel()->text(), QStringLiteral("3/3"));
    EXPECT_EQ(window().cellAt(2)->secondaryLabel()->text(), L10n::vortaMessageUploadFailed(QStringLiteral("700 KB")));
    EXPECT_TRUE(window().cellAt(0)->actionButton()->isHidden());
    QApplication::processEvents();
    saveScreenshot(window().window(), QStringLiteral("vorta-upload-finished"));
}

TEST_F(UploadWindowTest, ThePanelOpensOncePerSelectionAndTheTitleBarCloseGoesThroughTheStore)
{
    openFromLink();
    ASSERT_EQ(m_host->panel->openings, 1);
    // States delivered again while the panel is open do not open another.
    store().dispatch(VORTAUploadStateAction::FailedToGetTransferInfo{VORTAClientAPIError::unknown({}), VORTAContext(
        QUrl(), *m_prep, {})});
    store().dispatch(VORTAUploadPreparatoryStateAction::SelectUploadFiles{*m_prep});
    EXPECT_EQ(m_host->panel->openings, 1);
    EXPECT_EQ(window().panelOpenings(), 1);

    // Cancelled: the window closes half a second later, through the store.
    m_host->panel->answer(false, {});
    m_rig->advance(500ms);
    EXPECT_EQ(m_host->dismissed, 1);
    EXPECT_FALSE(m_host->controller);

    // The next link gets a window of its own, which asks again.
    openFromLink();
    ASSERT_TRUE(m_host->controller);
    EXPECT_EQ(m_host->made, 2);
    EXPECT_EQ(m_host->panel->openings, 2);
    // Paced so slowly that neither file can end before the close cancels it: a transport whose
    // data went through before the monitor's first poll would never show "transporting".
    const QString a = writeFile(m_folder + QStringLiteral("/a.bin"), 1024 * 1024);
    const QString b = writeFile(m_folder + QStringLiteral("/b.bin"), 1024 * 1024);
    gateway().setPacing(1024);
    m_host->panel->answer(true, {QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
    ASSERT_TRUE(drive([&] { return !states().isEmpty() && states()[0] == QLatin1String("transporting"); }));

    // The title bar's close: what is open is cancelled, then the window goes.
    window().window()->close();
    EXPECT_TRUE(m_host->controller && window().isWindowLoaded());
    QApplication::processEvents();
    EXPECT_EQ(m_host->dismissed, 2);
    EXPECT_TRUE(upload().operations.empty());
    ASSERT_TRUE(drive([&] { return gateway().log().count(QStringLiteral("POST"), QStringLiteral("/REST/v1/transports")) == 2; }, 50));
    m_rig->advance(3s);
    ASSERT_TRUE(drive([&] { return gateway().log().count(QStringLiteral("POST"), QStringLiteral("/REST/v1/transports")) == 3; }));

    // Closed from outside (logout closes every window): the store forgets it all the same.
    openFromLink();
    ASSERT_TRUE(m_host->controller);
    window().dismiss();
    EXPECT_FALSE(m_host->controller);
    EXPECT_EQ(m_host->dismissed, 3);
    openFromLink();
    EXPECT_EQ(m_host->made, 4);
}

// The local service's helper-job server moves a transported object into the folder and tells the
// uploader; the test controls shape that event.
TEST_F(UploadWindowTest, TheServiceMovesTheObjectIntoTheFolderAndPushesTheFinishEvent)
{
    auto events = std::make_shared<RecordingPusherAppStore>();
    PushRig push(devService(), me(), events);
    ASSERT_TRUE(push.subscribed);
    httplib::Client helper("127.0.0.1", devService().port());
    const auto move = [&](const QString &object, const QString &folderID, const QString &name) {
        QByteArray sha1;
        const QString path = writeFile(m_folder + QLatin1Char('/') + object, 100 * 1024 + 7, &sha1);
        const auto stored = peer().putObject(QStringLiteral("demo-vorta"), QLatin1Char('/') + object, path);
        EXPECT_TRUE(stored);
        const QJsonObject job{{QStringLiteral("act"), QStringLiteral("move_to_tamble")},
                              {QStringLiteral("sid"), stored ? stored->sid : QStringLiteral("none")},
                              {QStringLiteral("jid"), folderID},
                              {QStringLiteral("name"), name}};
        const auto answer = helper.Post("/job", QJsonDocument(job).toJson().toStdString(), "application/json");
        return std::make_pair(answer ? answer->status : 0, QString::fromLatin1(sha1));
    };
    const auto nextEvent = [&] {
        const size_t before = events->finishes.size();
        EXPECT_TRUE(waitUntil([&] { return events->finishes.size() > before; }));
        return events->finishes.empty() ? PusherVortaFinishUploadingEvent{} : events->finishes.back();
    };

    const auto [status, sha1] = move(QStringLiteral("one.bin"), QStringLiteral("104"), QStringLiteral("report.bin"));
    EXPECT_EQ(status, 200);
    PusherVortaFinishUploadingEvent event = nextEvent();
    EXPECT_EQ(event.filename, QStringLiteral("report.bin"));
    EXPECT_TRUE(event.error.isEmpty());
    EXPECT_EQ(event.accountID, 1);
    EXPECT_EQ(storedSha1(QStringLiteral("104"), QStringLiteral("report.bin")), sha1);
    EXPECT_FALSE(peer().objectBySid(event.vortaFileID));

    // A taken name gets a free one; nothing is replaced.
    const auto second = move(QStringLiteral("two.bin"), QStringLiteral("104"), QStringLiteral("report.bin"));
    event = nextEvent();
    EXPECT_EQ(event.filename, QStringLiteral("report.bin (1)"));
    EXPECT_EQ(storedSha1(QStringLiteral("104"), QStringLiteral("report.bin")), sha1);
    EXPECT_EQ(storedSha1(QStringLiteral("104"), QStringLiteral("report.bin (1)")), second.second);

    // A project the user only views: the event says so and the object stays.
    move(QStringLiteral("three.bin"), QStringLiteral("400"), QStringLiteral("x.bin"));
    event = nextEvent();
    EXPECT_EQ(event.error, QStringLiteral("permission_denied"));
    EXPECT_TRUE(peer().objectBySid(event.vortaFileID));

    // Controls: an error of the test's choosing, then no event at all.
    helper.Post("/dev/helper_jobs/finish_event", R"({"error": "storage_full"})", "application/json");
    move(QStringLiteral("four.bin"), QStringLiteral("104"), QStringLiteral("four.bin"));
    EXPECT_EQ(nextEvent().error, QStringLiteral("storage_full"));
    helper.Post("/dev/helper_jobs/finish_event", R"({"withhold": true})", "application/json");
    EXPECT_EQ(move(QStringLiteral("five.bin"), QStringLiteral("104"), QStringLiteral("five.bin")).first, 200);
    const size_t count = events->finishes.size();
    spinFor(300ms); // a grace period: an event that must not come has no sign
    EXPECT_EQ(events->finishes.size(), count);
    EXPECT_EQ(move(QStringLiteral("six.bin"), QStringLiteral("104"), QStringLiteral("six.bin")).first, 200);

    // An object the transfer server does not have.
    const QJsonObject unknown{{QStringLiteral("act"), QStringLiteral("move_to_tamble")}, {QStringLiteral("sid"), QStringLiteral("nope")},
                              {QStringLiteral("jid"), QStringLiteral("104")}, {QStringLiteral("name"), QStringLiteral("n")}};
    const auto refused = helper.Post("/job", QJsonDocument(unknown).toJson().toStdString(), "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 404);
}

TEST(VortaFileDialogPanelTest, OpensInTheHomeFolderThenWhereTheLastChoiceWasMade)
{
    QWidget window;
    window.show();
    VORTAFileDialogPanel panel(&window);
    const VORTAOpenPanelSettings settings = makeOpenPanel(VORTAURL::ActionType::upload);
    const auto shownDialog = [&window]() -> QFileDialog * {
        for (QFileDialog *dialog : window.findChildren<QFileDialog *>()) {
            if (dialog->isVisible())
                return dialog;
        }
        return nullptr;
    };

    // Never the program's working folder (the build tree here): the home folder at first.
    std::optional<QList<QUrl>> chosen;
    panel.beginSheet(settings, [&chosen](bool confirmed, const QList<QUrl> &urls) { chosen = confirmed ? urls : QList<QUrl>(); });
    QFileDialog *dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(Paths::homeDirectory()).canonicalPath());

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile file(folder.filePath(QStringLiteral("a.mov")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    dialog->setDirectory(folder.path());
    dialog->selectFile(file.fileName());
    static_cast<QDialog *>(dialog)->accept(); // QFileDialog's own accept is protected
    ASSERT_TRUE(waitUntil([&] { return chosen.has_value(); }));
    ASSERT_EQ(chosen->size(), 1);

    // The next panel opens where the last choice was made.
    panel.beginSheet(settings, [](bool, const QList<QUrl> &) {});
    ASSERT_TRUE(waitUntil([&] { return shownDialog() != nullptr; }));
    EXPECT_EQ(QDir(shownDialog()->directory()).canonicalPath(), QDir(folder.path()).canonicalPath());
    shownDialog()->reject();
}

} // namespace
} // namespace ferrow::test
