#pragma once

#include "support/ui/WindowController.h"
#include "vorta/Redux/Store/AppStore.h"
#include "vorta/Redux/Store/VORTAAppHost.h"
#include "vorta/infra/VORTATransportLogger.h"
#include "vorta/infra/VORTATransportTimekeeper.h"
#include "vorta/view/upload/VORTAUploadFooterViewModel.h"
#include "vorta/view/upload/VORTAUploadHeaderViewModel.h"
#include "vorta/view/upload/VORTAUploadTransportListModel.h"

#include <QList>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace ferrow {

class VORTAOpenPanel;
class VORTAUploadTransportCellView;
struct VORTAUploadState;

// The upload window of one batch: the header with how many files are over, one row per file and
// the footer's button. It follows the store's upload state and acts only by dispatching.
//
// A batch that starts without files asks for them: each time the selection step is entered, the
// file panel opens as a sheet on the window. Closing the window from its title bar does what the
// footer's button does (cancel all, then close) and always goes through the store, which
// dismisses the window and forgets it, so a later batch gets a window of its own.
class VORTAUploadWindowController : public WindowController
{
    Q_OBJECT

public:
    // The program's panel is a file dialog on the window; tests hand their own.
    static VORTAUploadWindowController *instantiate(const VORTAWindowDependency &dependency,
                                                    std::shared_ptr<VORTAOpenPanel> panel = nullptr);
    ~VORTAUploadWindowController() override;

    // Closes the window through the store, which forgets the window and empties its batch.
    void dismiss() override;

    // The footer's button, and the title bar's close.
    void footerButtonClicked();
    void closeFromTitleBar();

    const VORTAUploadHeaderViewModel &header() const { return m_header; }
    const VORTAUploadFooterViewModel &footer() const { return m_footer; }
    QLabel *progressLabel() const { return m_progressLabel; }
    QProgressBar *progressIndicator() const { return m_progressIndicator; }
    QPushButton *footerButton() const { return m_footerButton; }
    int numberOfRows() const { return int(m_cells.size()); }
    VORTAUploadTransportCellView *cellAt(int row) const { return m_cells.value(row); }
    // How many times the file panel was opened.
    int panelOpenings() const { return m_panelOpenings; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    VORTAUploadWindowController(const VORTAWindowDependency &dependency, std::shared_ptr<VORTAOpenPanel> panel);
    void buildWindow();
    void storeChanged(const VORTAUploadState &state);
    void startTransportOperation();
    void rowButtonClicked(const QString &contextID);
    void reloadRows(const VORTAUploadState &state);
    void dispatch(Action action);

    AppStore *m_appStore = nullptr;
    std::optional<VORTAPreparatoryContext> m_prepContext;
    VORTAStoreServices m_services;
    std::shared_ptr<VORTAOpenPanel> m_panel;
    AppStoreSubscription m_subscription;
    // The day's transport log, open while the window lives; none when it cannot be opened.
    VORTATransportLogger m_logger{VORTATransportLogger::makeBackend()};
    // Made anew each time the file selection starts.
    std::optional<VORTATransportTimekeeper> m_currentTransferTimekeeper;

    VORTAUploadHeaderViewModel m_header;
    VORTAUploadFooterViewModel m_footer;
    VORTAUploadTransportListModel m_list;
    bool m_selecting = false;
    bool m_dismissing = false;
    bool m_closing = false;
    int m_panelOpenings = 0;

    QLabel *m_progressLabel = nullptr;
    QProgressBar *m_progressIndicator = nullptr;
    QPushButton *m_footerButton = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QList<VORTAUploadTransportCellView *> m_cells;
};

} // namespace ferrow
