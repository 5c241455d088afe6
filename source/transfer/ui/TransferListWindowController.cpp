/*
 * Builds the transfer list window and decides when it is shown and for which direction. The first
 * showWindow() loads the window, puts the list view in it and registers for the notifications that
 * ask for the list. The direction is kept here and handed to the view on each change and each
 * show; the view also reads it when it appears.
 */
#include "TransferListWindowController.h"

#include "transfer/upload/list/TransferListModel.h"
#include "transfer/upload/queue/UploadJobQueue.h"
#include "transfer/ui/TransferListViewController.h"

#include "support/AppNotification.h"
#include "support/localization/L10n.h"

#include "core/Log.h"

#include <QMainWindow>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

FERROW_LOG_TAG("TransferListWindowController");

namespace ferrow {

TransferListWindowController &TransferListWindowController::shared()
{
    // Never deleted, so the destructor does not run for this instance at exit.
    static TransferListWindowController *const controller = new TransferListWindowController(TransferListModel::shared());
    return *controller;
}

TransferListWindowController::TransferListWindowController(TransferListModel &model, QObject *parent)
    : WindowController(parent)
    , m_model(model)
{
}

TransferListWindowController::~TransferListWindowController()
{
    // The callbacks capture this, so they are withdrawn before the controller goes. There are none
    // if the window was never loaded.
    for (const ObserverToken &token : m_observers)
        m_model.center().removeObserver(token);
}

void TransferListWindowController::loadWindow()
{
    auto *window = new QMainWindow;
    // An open transfer list alone does not keep the application from quitting when its last other
    // window closes.
    window->setAttribute(Qt::WA_QuitOnClose, false);
    auto *toolbar = window->addToolBar(QString());
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    m_clearButton = new QToolButton(toolbar);
    m_clearButton->setIcon(window->style()->standardIcon(QStyle::SP_DialogResetButton));
    connect(m_clearButton, &QToolButton::clicked, this, &TransferListWindowController::removeTerminatedJobs);
    toolbar->addWidget(m_clearButton);
    m_content = new TransferListViewController(m_model, window);
    window->setCentralWidget(m_content);
    window->resize(520, 420);
    // Comes before the first show: the view then looks up its controller through the window.
    setWindow(window);
    windowDidLoad();
}

void TransferListWindowController::windowDidLoad()
{
    m_clearButton->setToolTip(L10n::transferListWindowToolbarButtonTooltipClear());
    NotificationCenter &center = m_model.center();
    // Both requests are observed whatever the direction is now, since it can change later; each
    // handler compares it on arrival.
    m_observers.push_back(center.addObserver(AppNotification::openDownloadListWindow(), this,
                                             [this](const Notification &) { openDownloadListWindow(); },
                                             NotificationCenter::Delivery::ContextThread));
    m_observers.push_back(center.addObserver(AppNotification::openUploadListWindow(), this,
                                             [this](const Notification &) { openUploadListWindow(); },
                                             NotificationCenter::Delivery::ContextThread));
}

void TransferListWindowController::setBehavior(TransferBehavior behavior)
{
    m_behavior = behavior;
    // Before the first load there is no view; showWindow() hands it the stored direction later.
    if (m_content)
        m_content->setBehavior(behavior);
}

void TransferListWindowController::openDownloadListWindow()
{
    if (m_behavior == TransferBehavior::download)
        showWindow();
}

void TransferListWindowController::openUploadListWindow()
{
    if (m_behavior == TransferBehavior::upload)
        showWindow();
}

void TransferListWindowController::showWindow()
{
    TLOG_INFO(QStringLiteral("showWindow"));
    if (!window())
        loadWindow();
    if (m_behavior == TransferBehavior::upload)
        window()->setWindowTitle(L10n::transferListWindowTitleUpload());
    // A window already on screen shows no new view: its list is told the mode it opens in.
    m_content->setBehavior(m_behavior);
    WindowController::showWindow();
}

void TransferListWindowController::showWindow(std::shared_ptr<TransferJob> job)
{
    TLOG_INFO(QStringLiteral("showWindow(with:)"));
    auto upload = std::dynamic_pointer_cast<UploadJob>(job);
    // A null job, or one that is not an UploadJob, ends here with the direction and the window
    // untouched.
    if (!upload)
        return;
    // Set first, because showWindow() takes the title and the rows from the direction. The rows
    // are filled before the append below, so the new job's row waits for the model's rowsChanged.
    setBehavior(TransferBehavior::upload);
    showWindow();
    m_model.queue().append(std::move(upload));
}

void TransferListWindowController::removeTerminatedJobs()
{
    TLOG_INFO(QStringLiteral("removeTerminatedJobs"));
    m_model.queue().removeAll();
}

} // namespace ferrow
