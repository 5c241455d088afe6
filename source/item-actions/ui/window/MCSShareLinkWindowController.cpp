#include "item-actions/ui/window/MCSShareLinkWindowController.h"

#include "item-actions/ui/view/MCSHelpPopoverViewController.h"
#include "item-actions/ui/view/MCSItemMailSettingsViewController.h"
#include "item-actions/ui/view/MCSItemSummaryViewController.h"
#include "item-actions/ui/view/MCSItemWindowFrame.h"
#include "item-actions/ui/view/MCSItemsViewController.h"
#include "item-actions/ui/view/MCSLoadingView.h"
#include "item-actions/ui/view/MCSShareLinksViewController.h"
#include "item-actions/ui/window/MCSShareLinkResultWindowController.h"
#include "support/localization/L10n.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace ferrow {

MCSShareLinkWindowController *MCSShareLinkWindowController::instantiate(const ItemTargets &targets,
                                                                        ItemActionServices &services, QObject *parent)
{
    auto *controller = new MCSShareLinkWindowController(targets, services, parent);
    controller->windowDidLoad();
    return controller;
}

MCSShareLinkWindowController::MCSShareLinkWindowController(const ItemTargets &targets, ItemActionServices &services,
                                                           QObject *parent)
    : MCSBaseWindowController<ItemActionController>(parent)
    , m_model(std::make_unique<ShareLinkWindowModel>(targets, services))
    , m_result(new MCSShareLinkResultWindowController(services, this))
{
    QList<QUrl> urls;
    QStringList relativePaths;
    for (const ItemTarget &target : targets) {
        urls.append(target.url);
        relativePaths.append(target.servicePath);
    }
    setUrls(urls);
    setRelativePaths(relativePaths);
}

MCSShareLinkWindowController::~MCSShareLinkWindowController()
{
    // The panes show the model: they go first, the sheet with them.
    delete m_result;
    if (QWidget *window = this->window()) {
        setWindow(nullptr);
        delete window;
    }
}

void MCSShareLinkWindowController::windowDidLoad()
{
    MCSItemWindowFrame frame = MCSItemWindowFrame::make(L10n::shareLinkWindowTitle(), QSize(760, 560));
    QWidget *window = frame.window;
    QVBoxLayout *layout = frame.layout;
    m_itemSummary = frame.itemSummary;
    m_placeholder = frame.stack;
    m_loadingView = frame.loadingView;
    m_panes = new QWidget(frame.placeholder);
    auto *panes = new QHBoxLayout(m_panes);
    panes->setContentsMargins(0, 0, 0, 0);
    m_shareLinks = new MCSShareLinksViewController(m_model->links(), m_panes);
    m_settings = new MCSItemMailSettingsViewController(m_model->settings(), m_panes);
    panes->addWidget(m_shareLinks, 3);
    panes->addWidget(m_settings, 2);
    frame.setPanes(m_panes);

    auto *footer = new QHBoxLayout;
    m_cancelButton = new QPushButton(L10n::cancel(), window);
    m_requestButton = new QPushButton(L10n::shareLinkWindowButtonCreateTitle(), window);
    m_requestButton->setDefault(true);
    footer->addStretch(1);
    footer->addWidget(m_cancelButton);
    footer->addWidget(m_requestButton);
    layout->addLayout(footer);
    setWindow(window);

    connect(this, &WindowController::windowWillClose, this, &MCSShareLinkWindowController::windowDidClose);
    connect(m_requestButton, &QPushButton::clicked, this, &MCSShareLinkWindowController::requestAction);
    connect(m_cancelButton, &QPushButton::clicked, this, &MCSShareLinkWindowController::cancelAction);
    connect(m_itemSummary, &MCSItemSummaryViewController::didClickShowItemsButton, this,
            &MCSShareLinkWindowController::itemSummaryViewControllerDidClickShowItemsButton);
    connect(m_result, &MCSShareLinkResultWindowController::didClickDone, this, [this] { m_result->endSheet(0); });
    connect(m_result, &MCSShareLinkResultWindowController::didClickEdit, this, [this] { m_result->endSheet(1); });
    connect(m_result, &MCSShareLinkResultWindowController::sheetEnded, this, &MCSShareLinkWindowController::resultSheetDidEnd);

    ShareLinkWindowModel &model = *m_model;
    connect(&model, &ShareLinkWindowModel::stateChanged, this, &MCSShareLinkWindowController::applyState);
    connect(&model, &ShareLinkWindowModel::informationLoaded, this, &MCSShareLinkWindowController::updateViews);
    connect(&model, &ShareLinkWindowModel::alertRequested, this, &MCSShareLinkWindowController::showAlertSheetWithMessage);
    connect(&model, &ShareLinkWindowModel::resultReady, this, &MCSShareLinkWindowController::showResultSheet);

    updateViews();
    applyState();
    model.reloadEnterprise();
}

bool MCSShareLinkWindowController::isLoadingViewShown() const
{
    return m_placeholder && m_placeholder->currentWidget() == m_loadingView;
}

void MCSShareLinkWindowController::applyState()
{
    const bool loading = m_model->isProgressVisible();
    m_placeholder->setCurrentWidget(loading ? static_cast<QWidget *>(m_loadingView) : m_panes);
    m_loadingView->setAnimated(loading);
    m_requestButton->setEnabled(m_model->isRequestEnabled());
    m_requestButton->setText(m_model->requestButtonTitle());
    m_cancelButton->setText(m_model->cancelButtonTitle());
}

void MCSShareLinkWindowController::updateViews()
{
    m_itemSummary->setTargets(m_model->targets());
    m_itemSummary->setItemIDs(m_model->summaryItemIDs());
    m_itemSummary->updateViews();
    m_model->settings().setShareLinkMode(true);
    m_settings->updateViews();
}

void MCSShareLinkWindowController::requestAction()
{
    m_model->request();
}

void MCSShareLinkWindowController::cancelAction()
{
    dismiss();
}

void MCSShareLinkWindowController::itemSummaryViewControllerDidClickShowItemsButton(QWidget *button)
{
    if (m_itemsPopover && m_itemsPopover->isVisible()) {
        m_itemsPopover->close();
        return;
    }
    m_itemsPopover = MCSItemsViewController::itemsViewController(window());
    m_itemsPopover->setItems(m_model->targets());
    showPopoverAtMaxXEdge(m_itemsPopover, button);
}

MCSItemsViewController *MCSShareLinkWindowController::itemsPopover() const
{
    return m_itemsPopover;
}

void MCSShareLinkWindowController::showResultSheet(const MCSItemMail &itemMail, const std::optional<QString> &password)
{
    m_result->setItemMail(itemMail);
    m_result->setPassword(password);
    m_result->updateViews();
    m_result->beginSheet(window());
}

void MCSShareLinkWindowController::resultSheetDidEnd(int returnCode)
{
    if (returnCode == 0)
        dismiss();
    m_model->resultSheetDidEnd();
}

void MCSShareLinkWindowController::windowDidClose()
{
    if (m_itemsPopover)
        m_itemsPopover->close();
    if (m_result->isSheetShown())
        m_result->window()->hide();
    m_model->windowDidClose();
}

} // namespace ferrow
