#pragma once

#include "support/ui/WindowController.h"
#include "vorta/Redux/Store/AppStore.h"
#include "vorta/Redux/Store/MainQueue.h"
#include "vorta/Redux/Store/VORTAAppHost.h"
#include "vorta/Redux/VORTAThunkAction/VORTADownloadThunkAction.h"
#include "vorta/infra/VORTATransportLogger.h"
#include "vorta/view/download/VORTADownloadLoadingViewModel.h"
#include "vorta/view/download/VORTADownloadTransportViewModel.h"
#include "vorta/view/download/VORTADownloadWindowViewModel.h"

#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace ferrow {

class ThumbnailImageView;
class VORTAOpenPanel;

// One large-file download: first the loading view while the file is staged and a folder is
// chosen, then the transfer view. It holds no transfer logic: it shows the store's download
// state and turns the user's clicks into actions. Closing it by its title bar does what its
// visible Cancel does.
class VORTADownloadWindowController : public WindowController
{
    Q_OBJECT

public:
    // Subscribed to the store and filled from its current state; not yet shown. The program's
    // folder panel is a directory dialog on the window; tests hand their own.
    static VORTADownloadWindowController *instantiate(const VORTAWindowDependency &dependency,
                                                      std::shared_ptr<VORTAOpenPanel> panel = nullptr);
    ~VORTADownloadWindowController() override;

    void dismiss() override;

    const std::optional<VORTAPreparatoryContext> &prepContext() const { return m_prepContext; }

    // The controls, for tests.
    bool showsTransportView() const;
    QLabel *loadingMessageLabel() const { return m_loadingMessageLabel; }
    QProgressBar *loadingIndicator() const { return m_loadingIndicator; }
    QPushButton *loadingCancelButton() const { return m_loadingCancelButton; }
    QLabel *transportMessageLabel() const { return m_transportMessageLabel; }
    QProgressBar *transportProgressIndicator() const { return m_transportProgressIndicator; }
    QLabel *transportProgressLabel() const { return m_transportProgressLabel; }
    QPushButton *transportCancelButton() const { return m_transportCancelButton; }
    ThumbnailImageView *thumbnailImageView() const { return m_thumbnailImageView; }

private:
    VORTADownloadWindowController(const VORTAWindowDependency &dependency, std::shared_ptr<VORTAOpenPanel> panel);

    void downloadStateDidChange(const VORTADownloadState &state);
    void showSelectFolderPanel();
    void showTransportView(const VORTAContext &context);
    void applyLoadingViewModel();
    void applyTransportViewModel();
    void dispatch(Action action);

    std::optional<VORTAPreparatoryContext> m_prepContext;
    AppStore *m_appStore = nullptr;
    std::shared_ptr<VORTAOpenPanel> m_panel;
    // Where the panel's cancellation waits: the store's main queue.
    std::shared_ptr<MainQueue> m_queue;
    // The day's transport log, open while the window lives; none when it cannot be opened.
    VORTATransportLogger m_logger{VORTATransportLogger::makeBackend()};
    AppStoreSubscription m_subscription;
    bool m_dismissing = false;

    VORTADownloadLoadingViewModel m_loadingViewModel;
    VORTADownloadTransportViewModel m_transportViewModel;
    VORTADownloadWindowViewModel m_windowViewModel;

    QStackedWidget *m_pages = nullptr;
    QLabel *m_loadingMessageLabel = nullptr;
    QProgressBar *m_loadingIndicator = nullptr;
    QPushButton *m_loadingCancelButton = nullptr;
    QWidget *m_transportPage = nullptr;
    ThumbnailImageView *m_thumbnailImageView = nullptr;
    QLabel *m_transportMessageLabel = nullptr;
    QProgressBar *m_transportProgressIndicator = nullptr;
    QLabel *m_transportProgressLabel = nullptr;
    QPushButton *m_transportCancelButton = nullptr;
};

} // namespace ferrow
