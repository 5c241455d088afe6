// The download window offscreen: what it shows at each step of a download, its one folder
// panel, its switch to the transfer view and its cancels.

#include "VortaTestSupport.h"
#include "vorta/Redux/Middleware/VORTADownloadMiddleware.h"
#include "vorta/view/download/VORTADownloadWindowController.h"

#include "localization/L10n.h"

#include "TestSupport.h"

#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

using namespace std::chrono_literals;

TEST(DownloadWindowTest, ShowsEachStepAndCancelsWhatItShows)
{
    auto resolutions = std::make_shared<std::vector<std::function<void(const QJsonValue &)>>>();
    auto log = std::make_shared<QStringList>();
    VORTADownloadMiddleware::Environment environment;
    environment.resolvePath = [resolutions](const QString &, const QString &, double, std::function<void(const QJsonValue &)> success,
                                            std::function<void(const Error &)>) { resolutions->push_back(std::move(success)); };
    environment.cancelResolution = [log](const QString &itemID, const QString &) { *log << QStringLiteral("cancel resolution ") + itemID; };
    environment.cancelTransport = [log](const VORTAContext &) {
        return Thunk{QStringLiteral("cancelTransport"), [log](const Dispatch &, const GetState &) { *log << QStringLiteral("cancel transports"); }};
    };
    StoreRig rig(QStringLiteral("http://127.0.0.1:1/REST/v1"), environment);
    // The store has its state before any window opens.
    rig.store().dispatch(SettingsStateAction::ChangeBandrate{0});
    const VORTAPreparatoryContext prepContext(downloadContext());

    const QUrl folder = QUrl::fromLocalFile(scratchDir(QStringLiteral("vorta-window")));
    int panels = 0;
    VORTADownloadWindowController::Environment windowEnvironment;
    windowEnvironment.queue = rig.main->mainQueue();
    windowEnvironment.folderPanel = [&panels, folder](std::function<void(const std::optional<QUrl> &)> done) {
        ++panels;
        done(folder);
    };
    std::unique_ptr<VORTADownloadWindowController> controller(
        VORTADownloadWindowController::instantiate({&rig.store(), prepContext, {}}, windowEnvironment));
    controller->showWindow();
    EXPECT_EQ(controller->window()->windowTitle(), L10n::vortaFastDownload());

    rig.store().dispatch(VORTADownloadPreparatoryStateAction::RequestCopyToVORTA{prepContext});
    rig.queue.drain();
    EXPECT_EQ(controller->loadingMessageLabel()->text(), L10n::vortaMessageDownloadResolvingPath());
    EXPECT_TRUE(controller->loadingCancelButton()->isEnabled());
    saveScreenshot(controller->window(), QStringLiteral("vorta-download-resolving"));

    ASSERT_EQ(resolutions->size(), 1u);
    resolutions->front()(QJsonObject{{QStringLiteral("path"), QStringLiteral("/vorta/vorta-alice/501/stage-7f3a")},
                                     {QStringLiteral("name"), QStringLiteral("report.mov")}});
    rig.queue.drain();
    EXPECT_EQ(controller->loadingMessageLabel()->text(), L10n::vortaMessageDownloadPreparing());
    saveScreenshot(controller->window(), QStringLiteral("vorta-download-waiting"));

    // The service's go-ahead: one panel, even when it is said twice.
    rig.store().dispatch(VORTADownloadPreparatoryStateAction::ReceivedEnableDownloadingEvent{
        {QStringLiteral("enable_download"), 7, QStringLiteral("501"), QString()}});
    EXPECT_FALSE(controller->loadingCancelButton()->isEnabled());
    rig.store().dispatch(SettingsStateAction::ChangeBandrate{0});
    EXPECT_EQ(panels, 0);
    // Runs the folder request only: the transport's own start stays queued.
    rig.queue.drain();
    EXPECT_EQ(panels, 1);
    rig.store().dispatch(VORTADownloadPreparatoryStateAction::ReceivedEnableDownloadingEvent{
        {QStringLiteral("enable_download"), 7, QStringLiteral("501"), QString()}});
    EXPECT_EQ(panels, 1);
    EXPECT_EQ(rig.state().vortaDownloadState.preparatoryState.stateName(), QStringLiteral("selectedDownloadFolderURL"));

    // The transfer as the monitor reports it.
    const VORTAContext context(folder, prepContext, {QStringLiteral("/vorta/vorta-alice/501/stage-7f3a"), QStringLiteral("report.mov")});
    rig.store().dispatch(VORTADownloadStateAction::StartOperation{context});
    EXPECT_TRUE(controller->showsTransportView());
    VORTATransportInfo info;
    info.status = QStringLiteral("comm_transferring");
    info.transportStatus = VORTATransportStatus::commTransferring;
    info.size = 3 * 1024 * 1024;
    info.transportedSize = 1536 * 1024;
    info.percent = 50;
    rig.store().dispatch(VORTADownloadStateAction::UpdateTransportInfo{info, context});
    EXPECT_EQ(controller->transportMessageLabel()->text(),
              L10n::vortaMessageDownloadDownloading(QStringLiteral("report.mov"), folder.fileName()));
    EXPECT_EQ(controller->transportProgressLabel()->text(), QStringLiteral("1.5 MB / 3 MB"));
    EXPECT_EQ(controller->transportProgressIndicator()->value(), 500);
    EXPECT_TRUE(controller->transportCancelButton()->isEnabled());
    saveScreenshot(controller->window(), QStringLiteral("vorta-download-downloading"));

    controller->transportCancelButton()->click();
    EXPECT_EQ(controller->transportMessageLabel()->text(), L10n::vortaMessageDownloadCancelling(QStringLiteral("report.mov")));
    EXPECT_FALSE(controller->transportCancelButton()->isEnabled());
    EXPECT_TRUE(controller->transportProgressLabel()->text().isEmpty());
    saveScreenshot(controller->window(), QStringLiteral("vorta-download-cancelling"));
    rig.queue.drain();
    EXPECT_EQ(*log, QStringList{QStringLiteral("cancel transports")});
    controller->dismiss();
}

TEST(DownloadWindowTest, ClosingWhileStagingCancelsTheStaging)
{
    auto log = std::make_shared<QStringList>();
    VORTADownloadMiddleware::Environment environment;
    environment.resolvePath = [](const QString &, const QString &, double, std::function<void(const QJsonValue &)>,
                                 std::function<void(const Error &)>) {};
    environment.cancelResolution = [log](const QString &itemID, const QString &) { *log << QStringLiteral("cancel resolution ") + itemID; };
    StoreRig rig(QStringLiteral("http://127.0.0.1:1/REST/v1"), environment);
    // The store has its state before any window opens.
    rig.store().dispatch(SettingsStateAction::ChangeBandrate{0});
    const VORTAPreparatoryContext prepContext(downloadContext());
    std::unique_ptr<VORTADownloadWindowController> controller(
        VORTADownloadWindowController::instantiate({&rig.store(), prepContext, {}}, {{}, rig.main->mainQueue()}));
    controller->showWindow();
    rig.store().dispatch(VORTADownloadPreparatoryStateAction::RequestCopyToVORTA{prepContext});
    controller->window()->close();
    EXPECT_EQ(*log, QStringList{QStringLiteral("cancel resolution 501")});
    rig.queue.drain();
    EXPECT_EQ(rig.state().vortaDownloadState.preparatoryState.stateName(), QStringLiteral("initial"));
}

} // namespace
} // namespace ferrow::test
