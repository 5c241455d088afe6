/*
 * Runs a download window with two pages: a loading page while the download is prepared, and a
 * transfer page with thumbnail, progress and Cancel. Each store state passes through
 * downloadStateDidChange, which updates three view models, copies their results into the widgets
 * and carries out the reactions the window's view model asks for: switch page, report a failure,
 * or ask for a folder. Buttons and the title bar only dispatch actions; the window itself changes
 * when the resulting state returns. The switch to the transfer page goes one way, as nothing here
 * turns back.
 */
#include "vorta/ui/download/VORTADownloadWindowController.h"

#include "vorta/Redux/State/AppState.h"
#include "vorta/ui/VORTAFileDialogPanel.h"

#include "browsing/ui/ThumbnailImageView.h"

#include "support/localization/L10n.h"

#include "core/Log.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

FERROW_LOG_TAG("VORTADownloadWindowController");

namespace ferrow {

namespace {

constexpr int DownloadIconSize = 48;

// Plain text keeps markup characters in a message literal, and wrapping lets long messages use
// several lines.
QLabel *plainLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

VORTADownloadWindowController *VORTADownloadWindowController::instantiate(const VORTAWindowDependency &dependency,
                                                                          std::shared_ptr<VORTAOpenPanel> panel)
{
    return new VORTADownloadWindowController(dependency, std::move(panel));
}

// The queue comes from the services, or is a new one when they have none. A missing panel is
// filled in later, since the default one needs the window as its parent.
VORTADownloadWindowController::VORTADownloadWindowController(const VORTAWindowDependency &dependency,
                                                             std::shared_ptr<VORTAOpenPanel> panel)
    : m_prepContext(dependency.prepContext)
    , m_appStore(dependency.appStore)
    , m_panel(std::move(panel))
    , m_queue(dependency.services.mainQueue ? dependency.services.mainQueue : std::make_shared<MainQueue>())
{

    auto *window = new QWidget(nullptr, Qt::Window);
    window->setWindowTitle(L10n::vortaFastDownload());
    window->resize(460, 170);
    m_pages = new QStackedWidget(window);

    // The loading view.
    auto *loading = new QWidget(m_pages);
    m_loadingMessageLabel = plainLabel(loading);
    m_loadingIndicator = new QProgressBar(loading);
    // An empty range of 0 to 0 makes Qt draw a busy indicator instead of a percentage.
    m_loadingIndicator->setRange(0, 0);
    m_loadingIndicator->setTextVisible(false);
    m_loadingIndicator->setMaximumWidth(120);
    m_loadingCancelButton = new QPushButton(L10n::cancel(), loading);
    auto *loadingFooter = new QHBoxLayout;
    loadingFooter->addStretch();
    loadingFooter->addWidget(m_loadingCancelButton);
    auto *loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addStretch();
    loadingLayout->addWidget(m_loadingMessageLabel);
    loadingLayout->addWidget(m_loadingIndicator, 0, Qt::AlignHCenter);
    loadingLayout->addStretch();
    loadingLayout->addLayout(loadingFooter);
    m_pages->addWidget(loading);

    // The transfer view.
    m_transportPage = new QWidget(m_pages);
    m_thumbnailImageView = new ThumbnailImageView(m_transportPage);
    m_thumbnailImageView->setFixedSize(DownloadIconSize, DownloadIconSize);
    // The file's icon until its thumbnail arrives, and for good when it has none.
    m_thumbnailImageView->setPixmap(QApplication::style()->standardIcon(QStyle::SP_FileIcon).pixmap(DownloadIconSize, DownloadIconSize));
    m_transportMessageLabel = plainLabel(m_transportPage);
    m_transportProgressIndicator = new QProgressBar(m_transportPage);
    // The gateway reports its percentage from 0 to 100, with fractions.
    m_transportProgressIndicator->setRange(0, 1000);
    m_transportProgressIndicator->setTextVisible(false);
    m_transportProgressLabel = new QLabel(m_transportPage);
    m_transportProgressLabel->setTextFormat(Qt::PlainText);
    m_transportCancelButton = new QPushButton(L10n::cancel(), m_transportPage);
    auto *texts = new QVBoxLayout;
    texts->addWidget(m_transportMessageLabel);
    texts->addWidget(m_transportProgressIndicator);
    texts->addWidget(m_transportProgressLabel);
    auto *body = new QHBoxLayout;
    body->addWidget(m_thumbnailImageView, 0, Qt::AlignTop);
    body->addLayout(texts, 1);
    auto *transportFooter = new QHBoxLayout;
    transportFooter->addStretch();
    transportFooter->addWidget(m_transportCancelButton);
    auto *transportLayout = new QVBoxLayout(m_transportPage);
    transportLayout->addLayout(body);
    transportLayout->addStretch();
    transportLayout->addLayout(transportFooter);
    m_pages->addWidget(m_transportPage);

    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->addWidget(m_pages);
    setWindow(window, true);
    // A panel handed in by the caller takes precedence over the file dialog.
    if (!m_panel)
        m_panel = std::make_shared<VORTAFileDialogPanel>(window);

    connect(m_loadingCancelButton, &QPushButton::clicked, this,
            [this] { dispatch(makeAction(VORTADownloadPreparatoryStateAction::CancelRequestCopyToVORTA{})); });
    // Until a transport context is set there is nothing to cancel, and the click has no effect.
    connect(m_transportCancelButton, &QPushButton::clicked, this, [this] {
        if (const auto &context = m_transportViewModel.context())
            dispatch(makeAction(VORTADownloadStateAction::CancelOperation{*context}));
    });
    // Closed by its title bar: what the visible Cancel would do.
    connect(this, &WindowController::windowWillClose, this, [this] {
        // When the closing comes from dismiss(), no cancel may follow. Otherwise the current
        // download state decides, and some states may call for no action.
        if (m_dismissing || !m_appStore || !m_appStore->state())
            return;
        if (auto action = VORTADownloadWindowViewModel::closeAction(m_appStore->state()->vortaDownloadState))
            dispatch(std::move(*action));
    });

    // Gives the loading page its initial look even when there is no store or no state yet.
    applyLoadingViewModel();
    if (m_appStore) {
        m_subscription = m_appStore->subscribe<VORTADownloadState>(
            [](const AppState &state) { return state.vortaDownloadState; },
            [this](const VORTADownloadState &state) { downloadStateDidChange(state); });
        if (const auto &state = m_appStore->state())
            downloadStateDidChange(state->vortaDownloadState);
    }
}

VORTADownloadWindowController::~VORTADownloadWindowController() = default;

// The flag and the cancelled subscription come first, so that the closing window neither
// dispatches a cancel nor receives further states.
void VORTADownloadWindowController::dismiss()
{
    LOG_INFO(QStringLiteral("[VORTAWindowController] dismiss window controller."));
    m_dismissing = true;
    m_subscription.cancel();
    WindowController::dismiss();
}

bool VORTADownloadWindowController::showsTransportView() const
{
    return m_pages->currentWidget() == m_transportPage;
}

void VORTADownloadWindowController::dispatch(Action action)
{
    if (m_appStore)
        m_appStore->dispatch(std::move(action));
}

// The order matters. showTransportView replaces the transport view model, so it has to run before
// that model takes in the state, or the new values would be lost. The failure alert and the folder
// panel come last, when both pages already show this state, because they dispatch further actions.
void VORTADownloadWindowController::downloadStateDidChange(const VORTADownloadState &state)
{
    TLOG_INFO(QString::fromLatin1(__func__));
    TLOG_INFO(QStringLiteral("state.downloadPreparatoryState.state: ") + state.preparatoryState.stateName());
    if (std::holds_alternative<VORTADownloadPreparatoryState::Initial>(state.preparatoryState.state))
        TLOG_INFO(QStringLiteral("initial"));
    m_loadingViewModel.update(state.preparatoryState);
    applyLoadingViewModel();
    const auto reactions = m_windowViewModel.update(state);
    if (reactions.showTransportView)
        showTransportView(*reactions.showTransportView);
    m_transportViewModel.update(state);
    applyTransportViewModel();
    if (reactions.showFailureAlert) {
        QString reason;
        // Only a failed copy carries an error to describe; for other failures the alert gets an
        // empty reason.
        if (const auto *failed = std::get_if<VORTADownloadPreparatoryState::FailedCopyToVORTA>(&state.preparatoryState.state)) {
            TLOG_ERROR(QStringLiteral("failedCopyToVORTA: ") + failed->error.localizedDescription());
            reason = L10n::vortaFailureNotStaged(failed->error.localizedDescription());
        }
        dispatch(makeAction(AppStateAction::ShowAlertDialogFailedDownloading{reason}));
    }
    if (reactions.showFolderPanel)
        showSelectFolderPanel();
}

void VORTADownloadWindowController::showSelectFolderPanel()
{
    if (!window())
        return;
    // The panel and the queue are shared with the action, which may outlast this call.
    dispatch(makeAction(VORTADownloadThunkAction::selectDownloadFolderPanel(m_panel, m_queue)));
}

// Starts the transfer page afresh for one context. The new view model drops the progress and texts
// of an earlier transport. The thumbnail's running download is cancelled before the new item is
// set, and updateView comes after the item id it depends on.
void VORTADownloadWindowController::showTransportView(const VORTAContext &context)
{
    m_transportViewModel = VORTADownloadTransportViewModel();
    m_transportViewModel.setContext(context);
    m_thumbnailImageView->cancelDownload();
    m_thumbnailImageView->setItemID(context.targetItemID());
    m_thumbnailImageView->updateView();
    m_pages->setCurrentWidget(m_transportPage);
}

void VORTADownloadWindowController::applyLoadingViewModel()
{
    m_loadingMessageLabel->setText(m_loadingViewModel.messageLabelText());
    // A stopped spinner is a full bar.
    m_loadingIndicator->setRange(0, m_loadingViewModel.shouldAnimateProgressIndicator() ? 0 : 1);
    m_loadingIndicator->setVisible(!m_loadingViewModel.shouldHideProgressIndicator());
    m_loadingCancelButton->setEnabled(m_loadingViewModel.shouldEnableCancelButton());
}

void VORTADownloadWindowController::applyTransportViewModel()
{
    m_transportMessageLabel->setText(m_transportViewModel.messageLabelText());
    if (m_transportViewModel.progressIndicatorIndeterminate()) {
        m_transportProgressIndicator->setRange(0, 0);
    } else {
        // A busy phase leaves the range at 0 to 0, so it is restored before each value.
        m_transportProgressIndicator->setRange(0, 1000);
        // The bar counts tenths of a percent: 42.5 becomes 425 of 1000, and 33.37 is cut to 333.
        m_transportProgressIndicator->setValue(int(m_transportViewModel.progressIndicatorDoubleValue() * 10));
    }
    m_transportProgressIndicator->setVisible(!m_transportViewModel.shouldHideProgressIndicator());
    m_transportProgressLabel->setText(m_transportViewModel.progressLabelText());
    m_transportCancelButton->setEnabled(m_transportViewModel.shouldEnableActionButton());
}

} // namespace ferrow
