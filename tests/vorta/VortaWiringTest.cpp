// The program's wiring of the large-file transfer: the delegate makes the store while it is
// constructed, holds the windows the store opens, shows its alerts, and the push channel's
// large-file events reach the store.

#include "app/VortaWiring.h"
#include "application/AppDelegate.h"

#include "vorta/Redux/State/AppState.h"

#include "localization/L10n.h"

#include "TestSupport.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

class TestWindow : public WindowController
{
public:
    TestWindow() { setWindow(new QWidget); }
};

class RecordingAlerts : public AlertPresenter
{
public:
    void runModal(const Request &request, Handler handler) override
    {
        messages << request.messageText;
        handlers.push_back(std::move(handler));
    }
    QStringList messages;
    std::vector<Handler> handlers;
};

class VortaWiringTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppServices services = AppServices::withStandIns();
        m_standard = std::make_unique<AppServices>(AppServices::standard());
        services.makeAppMain = m_standard->makeAppMain;
        services.alerts = m_alerts;
        services.windows.vortaUpload = [this](const QVariant &dependency) {
            m_dependencies.push_back(dependency.value<VORTAWindowDependency>());
            return new TestWindow;
        };
        m_delegate = std::make_unique<AppDelegate>(std::move(services), false);
    }
    void TearDown() override
    {
        m_delegate.reset();
        m_standard.reset();
    }

    AppStore &store() { return dynamic_cast<AppMainStore *>(m_delegate->appMain())->store(); }

    std::shared_ptr<RecordingAlerts> m_alerts = std::make_shared<RecordingAlerts>();
    std::unique_ptr<AppServices> m_standard;
    std::unique_ptr<AppDelegate> m_delegate;
    std::vector<VORTAWindowDependency> m_dependencies;
};

VORTAUploadPreparatoryContext uploadContext()
{
    return {QStringLiteral("localhost"), QStringLiteral("104"), {QStringLiteral("u"), QStringLiteral("p"), 1, 2}, {}, {}};
}

TEST_F(VortaWiringTest, TheStoreOpensAndClosesTheDelegatesWindows)
{
    ASSERT_TRUE(m_delegate->appMain());
    store().dispatch(AppStateAction::ShowVORTAWindow{&store(), VORTAPreparatoryContext(uploadContext())});
    ASSERT_EQ(m_dependencies.size(), 1u);
    EXPECT_EQ(m_dependencies[0].appStore, &store());
    EXPECT_EQ(m_dependencies[0].prepContext->targetItemID(), QStringLiteral("104"));
    QPointer<WindowController> controller = m_delegate->largeFileWindowController(LargeFileWindow::upload);
    ASSERT_TRUE(controller);
    EXPECT_TRUE(controller->isWindowVisible());

    // Shown again while loaded: the same window.
    store().dispatch(AppStateAction::ShowVORTAWindow{&store(), VORTAPreparatoryContext(uploadContext())});
    EXPECT_EQ(m_dependencies.size(), 1u);

    store().dispatch(AppStateAction::CloseVORTAWindow{});
    EXPECT_FALSE(m_delegate->largeFileWindowController(LargeFileWindow::upload));
    EXPECT_TRUE(!controller || !controller->isWindowVisible());

    // No maker, no window: the delegate holds nothing.
    store().dispatch(AppStateAction::ShowVORTAWindow{&store(), VORTAPreparatoryContext(VORTADownloadPreparatoryContext{})});
    EXPECT_FALSE(m_delegate->largeFileWindowController(LargeFileWindow::download));
}

TEST_F(VortaWiringTest, ThePushChannelsLargeFileEventsReachTheStore)
{
    auto slot = std::make_shared<AppStoreSlot>();
    StorePusherAppStore push(slot);
    // Before the store exists the events are only logged.
    push.showAlertDialogFailedUploading();
    EXPECT_TRUE(m_alerts->messages.isEmpty());

    AppMainStore main(*m_delegate, slot);
    push.receivedEnableDownloadingEvent({QStringLiteral("enable"), 1, QStringLiteral("501"), QString()});
    EXPECT_EQ(main.store().state()->vortaDownloadState.preparatoryState.stateName(), QStringLiteral("receivedEnableDownloadingEvent"));
    push.receivedFinishUploadingEvent({QStringLiteral("finish"), 1, QStringLiteral("a.mov"), QStringLiteral("f-1"), QString()});
    push.showAlertDialogFailedUploading();
    EXPECT_EQ(m_alerts->messages, QStringList{L10n::vortaNotifyUploadFailed()});
    m_alerts->handlers.front()(0, false);
}

} // namespace
} // namespace ferrow::test
