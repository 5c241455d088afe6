/*
 * Runs the upload window as a loop around the store: storeChanged passes each delivered upload
 * state through the header, footer and list models into the widgets, and clicks go back as
 * dispatched actions. Entering the file selection step also starts the thunk that opens the panel.
 * Closing has two stages: the title bar's close event is held back and turned into actions, and
 * dismiss then does the real closing. The flags m_selecting, m_closing and m_dismissing keep
 * repeated states, close events and nested calls from doing the same work twice.
 */
#include "vorta/ui/upload/VORTAUploadWindowController.h"

#include "vorta/Redux/State/AppState.h"
#include "vorta/Redux/VORTAThunkAction/VORTAUploadThunkAction.h"
#include "vorta/ui/VORTAFileDialogPanel.h"
#include "vorta/ui/upload/VORTAUploadTransportCellView.h"

#include "support/localization/L10n.h"

#include "core/Dispatch.h"
#include "core/Log.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

FERROW_LOG_TAG("VORTAUploadWindowController");

namespace ferrow {

VORTAUploadWindowController *VORTAUploadWindowController::instantiate(const VORTAWindowDependency &dependency,
                                                                      std::shared_ptr<VORTAOpenPanel> panel)
{
    // Both are needed later without further checks: the constructor subscribes through the store,
    // and startTransportOperation dereferences the context. qFatal ends the program here instead.
    if (!dependency.appStore || !dependency.prepContext)
        qFatal("[VORTAUploadWindowController] made without a store or a preparatory context");
    return new VORTAUploadWindowController(dependency, std::move(panel));
}

VORTAUploadWindowController::VORTAUploadWindowController(const VORTAWindowDependency &dependency,
                                                         std::shared_ptr<VORTAOpenPanel> panel)
    : m_appStore(dependency.appStore)
    , m_prepContext(dependency.prepContext)
    , m_services(dependency.services)
    , m_panel(std::move(panel))
{
    // The window comes first, because the default panel is given window() and storeChanged writes
    // to the widgets made here.
    buildWindow();
    if (!m_panel)
        m_panel = std::make_shared<VORTAFileDialogPanel>(window());
    m_subscription = m_appStore->subscribe([this](const AppState &state) { storeChanged(state.vortaUploadState); });
}

VORTAUploadWindowController::~VORTAUploadWindowController()
{
    // The callback holds a bare this, so it must be cut off before the members go. dismiss cancels
    // too, but the controller may be destroyed without it.
    m_subscription.cancel();
    if (m_logger.backend)
        m_logger.backend->close();
}

void VORTAUploadWindowController::buildWindow()
{
    auto *window = new QWidget;
    window->setWindowTitle(L10n::vortaFastUpload());
    window->resize(520, 420);

    m_progressLabel = new QLabel(window);
    m_progressLabel->setVisible(false);
    m_progressIndicator = new QProgressBar(window);
    m_progressIndicator->setMinimum(0);
    m_progressIndicator->setTextVisible(false);
    m_progressIndicator->setVisible(false);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(12, 10, 12, 6);
    header->addWidget(m_progressIndicator, 1);
    header->addWidget(m_progressLabel);

    auto *rows = new QWidget;
    m_rowsLayout = new QVBoxLayout(rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    // This stretch stays the last item and pushes the rows to the top; reloadRows relies on it
    // when it inserts.
    m_rowsLayout->addStretch(1);
    auto *scroll = new QScrollArea(window);
    scroll->setWidgetResizable(true);
    scroll->setWidget(rows);
    scroll->setFrameShape(QFrame::StyledPanel);

    m_footerButton = new QPushButton(m_footer.buttonTitle(), window);
    connect(m_footerButton, &QPushButton::clicked, this, &VORTAUploadWindowController::footerButtonClicked);
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(12, 6, 12, 10);
    footer->addStretch(1);
    footer->addWidget(m_footerButton);

    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(header);
    layout->addWidget(scroll, 1);
    layout->addLayout(footer);
    setWindow(window);
}

void VORTAUploadWindowController::storeChanged(const VORTAUploadState &state)
{
    // The panel opens once per entry into the selection step, however often the store delivers
    // a state that still reads so.
    const bool selecting = std::holds_alternative<VORTAUploadPreparatoryState::WillSelectUploadFiles>(
        state.uploadPreparatoryState.state);
    if (selecting && !m_selecting) {
        TLOG_INFO(QStringLiteral("willSelectUploadFiles"));
        // Set before the dispatch inside startTransportOperation: should that lead back here with
        // the step unchanged, the panel is not opened a second time.
        m_selecting = true;
        startTransportOperation();
    }
    // Leaving the step arms it again: the states selecting, selecting, other, selecting start two
    // selections, not three.
    m_selecting = selecting;

    m_header.update(state);
    const auto &header = m_header.display();
    m_progressIndicator->setVisible(!header.hidesProgress);
    // The maximum goes before the value, since QProgressBar ignores a value outside its range:
    // with an old maximum of 2, a value of 3 would be lost.
    m_progressIndicator->setMaximum(int(header.progressMaximum));
    m_progressIndicator->setValue(int(header.progressValue));
    m_progressLabel->setVisible(!header.hidesProgressText);
    m_progressLabel->setText(header.progressText);
    m_progressLabel->adjustSize();

    m_footer.update(state);
    m_footerButton->setText(m_footer.buttonTitle());
    m_footerButton->setEnabled(m_footer.enablesButton());

    // The rows are rebuilt only when the list model asks for it; otherwise the cells stay and are
    // just refreshed below.
    if (m_list.update(state))
        reloadRows(state);
    // Cells fresh from reloadRows know only their id, so this pass gives them their content as
    // well as refreshing kept ones. A cell with no matching operation keeps what it last showed.
    for (VORTAUploadTransportCellView *cell : std::as_const(m_cells)) {
        for (const VORTAUploadOperationState &operation : state.operations) {
            if (operation.context.id() == cell->contextID()) {
                cell->update(operation);
                break;
            }
        }
    }
}

// Replaces all cells instead of moving them, in the order of state.operations. The new ones have
// no operation or icon until storeChanged updates them, so it must be followed by that pass.
void VORTAUploadWindowController::reloadRows(const VORTAUploadState &state)
{
    // Later: the row whose button removed its file may still be in its click.
    for (VORTAUploadTransportCellView *cell : std::as_const(m_cells)) {
        m_rowsLayout->removeWidget(cell);
        // Until the event loop deletes it, the old cell is still a child of the rows widget and
        // would be drawn among the new ones.
        cell->hide();
        cell->deleteLater();
    }
    m_cells.clear();
    for (const VORTAUploadOperationState &operation : state.operations) {
        auto *cell = new VORTAUploadTransportCellView(operation.context.id());
        connect(cell, &VORTAUploadTransportCellView::actionButtonClicked, this, &VORTAUploadWindowController::rowButtonClicked);
        // Inserts just before the stretch: with only the stretch the count is 1 and the cell goes
        // to index 0, with two rows it is 3 and the cell goes to index 2. The layout also gives
        // the parentless cell its parent.
        m_rowsLayout->insertWidget(m_rowsLayout->count() - 1, cell);
        cell->show();
        m_cells.append(cell);
    }
}

void VORTAUploadWindowController::startTransportOperation()
{
    TLOG_INFO(QStringLiteral("startTransportOperation()"));
    if (!window()) {
        LOG_DEBUG(QStringLiteral("[VORTAWindowController] window is nil. Could not open panel."));
        return;
    }
    ++m_panelOpenings;
    m_currentTransferTimekeeper.emplace();
    TLOG_INFO(QStringLiteral("dispatch: thunkVORTAUploadSelectFiles"));
    dispatch(makeAction(thunkVORTAUploadSelectFiles(m_panel, *m_prepContext, m_services)));
}

// The signal brings only an id, so the cell's view model supplies both the operation and what its
// button currently means. A cell not yet updated has no operation and is passed over; an unknown
// id does nothing.
void VORTAUploadWindowController::rowButtonClicked(const QString &contextID)
{
    for (VORTAUploadTransportCellView *cell : std::as_const(m_cells)) {
        if (cell->contextID() != contextID || !cell->viewModel().operation())
            continue;
        const VORTAContext &context = cell->viewModel().operation()->context;
        switch (cell->viewModel().buttonAction()) {
        case VORTAUploadTransportRowViewModel::ButtonAction::deleteOperation:
            dispatch(makeAction(VORTAUploadStateAction::DeleteOperation{context}));
            break;
        case VORTAUploadTransportRowViewModel::ButtonAction::cancelOperation:
            dispatch(makeAction(VORTAUploadStateAction::CancelOperaiton{context}));
            break;
        case VORTAUploadTransportRowViewModel::ButtonAction::none:
            break;
        }
        return;
    }
}

// Cancelling everything does not close the window: that takes the other role, so a second click
// once the footer has changed.
void VORTAUploadWindowController::footerButtonClicked()
{
    if (m_footer.role() == VORTAUploadFooterViewModel::Role::cancelAll)
        dispatch(makeAction(VORTAUploadStateAction::CancelAll{}));
    else
        dispatch(makeAction(AppStateAction::CloseVORTAWindow{VORTAURL::ActionType::upload}));
}

void VORTAUploadWindowController::closeFromTitleBar()
{
    // Nothing may go on unseen: what is still open is cancelled before the window goes.
    if (m_footer.role() == VORTAUploadFooterViewModel::Role::cancelAll && m_footer.enablesButton())
        dispatch(makeAction(VORTAUploadStateAction::CancelAll{}));
    dispatch(makeAction(AppStateAction::CloseVORTAWindow{VORTAURL::ActionType::upload}));
}

void VORTAUploadWindowController::dismiss()
{
    // A nested call, such as the store answering the dispatch below by dismissing the window, goes
    // straight to the base class and dispatches nothing more.
    if (m_dismissing) {
        WindowController::dismiss();
        return;
    }
    TLOG_INFO(QStringLiteral("dismiss window controller."));
    // Raised before anything else, so that nested calls take the branch above and eventFilter lets
    // the window's close event through.
    m_dismissing = true;
    // From here on, state changes caused by the closing no longer reach the widgets.
    m_subscription.cancel();
    // Whoever closes the window (the store, or logout closing every window), the store forgets
    // it and its batch; a window left loaded behind it would keep every later upload out.
    dispatch(makeAction(AppStateAction::CloseVORTAWindow{VORTAURL::ActionType::upload}));
    WindowController::dismiss();
}

bool VORTAUploadWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == window() && event->type() == QEvent::Close && !m_dismissing) {
        // The store closes the window: asked from inside the close event, it would close it
        // again while this one is still being handled.
        event->ignore();
        // Several close events before the queued call runs lead to one closeFromTitleBar.
        if (!m_closing) {
            m_closing = true;
            dispatchTo(this, [this] {
                // Cleared first, so a later close event is handled afresh if the window is still
                // there.
                m_closing = false;
                closeFromTitleBar();
            });
        }
        return true;
    }
    return WindowController::eventFilter(watched, event);
}

void VORTAUploadWindowController::dispatch(Action action)
{
    if (m_appStore)
        m_appStore->dispatch(std::move(action));
}

} // namespace ferrow
