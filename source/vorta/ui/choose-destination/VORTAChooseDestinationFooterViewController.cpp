/*
 * Turns the chooser's two buttons into store actions. Each state passed to update() goes through
 * the view model, which decides whether Choose is enabled and holds the node that a click will
 * send. Choosing dispatches the node and then the close action, while cancelling dispatches the
 * close action alone.
 */
#include "vorta/ui/choose-destination/VORTAChooseDestinationFooterViewController.h"

#include "vorta/Redux/Store/AppStore.h"

#include "support/localization/L10n.h"

#include "core/Log.h"

#include <QHBoxLayout>
#include <QPushButton>

FERROW_LOG_TAG("VORTAChooseDestinationFooterVC");

namespace ferrow {

VORTAChooseDestinationFooterViewController::VORTAChooseDestinationFooterViewController(AppStore *appStore, QWidget *parent)
    : QWidget(parent)
    , m_appStore(appStore)
{
    m_chooseButton = new QPushButton(L10n::vortaChooseDestinationChooseButton(), this);
    // Nothing can be chosen until update() has brought a state in.
    m_chooseButton->setEnabled(false);
    m_chooseButton->setDefault(true);
    m_cancelButton = new QPushButton(L10n::cancel(), this);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    layout->addWidget(m_cancelButton);
    layout->addWidget(m_chooseButton);

    connect(m_chooseButton, &QPushButton::clicked, this, &VORTAChooseDestinationFooterViewController::chooseAction);
    connect(m_cancelButton, &QPushButton::clicked, this, &VORTAChooseDestinationFooterViewController::cancelAction);
}

void VORTAChooseDestinationFooterViewController::update(const VORTAChooseDestinationState &state)
{
    m_viewModel.update(state);
    m_chooseButton->setEnabled(m_viewModel.shouldEnableChooseButton());
}

void VORTAChooseDestinationFooterViewController::chooseAction()
{
    const auto &selected = m_viewModel.selectedNode();
    if (!selected) {
        TLOG_ERROR(QStringLiteral("chooseAction() | viewModel.selectedNode is nil."));
        return;
    }
    if (!m_appStore)
        return;
    // The copy keeps the node independent of the view model, which a state change during the
    // dispatch may update.
    const DestinationNode node = *selected;
    // The choice goes before the close, so the store has received the node by the time it is asked
    // to close the chooser.
    m_appStore->dispatch(makeAction(VORTAChooseDestinationStateAction::Choose{node}));
    m_appStore->dispatch(makeAction(AppStateAction::CloseVORTAChooseDestinationWindow{}));
}

void VORTAChooseDestinationFooterViewController::cancelAction()
{
    if (m_appStore)
        m_appStore->dispatch(makeAction(AppStateAction::CloseVORTAChooseDestinationWindow{}));
}

} // namespace ferrow
