/*
 * A preferences page with a single check box bound to its view model: the stream sets the box, and
 * clicks go back through changeForceTCPAction().
 */
#include "preferences/VORTAPreferencesViewController.h"

#include "support/localization/L10n.h"
#include "preferences/VORTAPreferencesViewModel.h"

#include <QCheckBox>
#include <QVBoxLayout>

namespace ferrow {

VORTAPreferencesViewController *VORTAPreferencesViewController::instantiate(UserDefaults &defaults, QWidget *parent)
{
    return new VORTAPreferencesViewController(std::make_unique<VORTAPreferencesViewModel>(defaults), parent);
}

VORTAPreferencesViewController::VORTAPreferencesViewController(std::unique_ptr<VORTAPreferencesViewModel> viewModel,
                                                               QWidget *parent)
    : QWidget(parent)
    , m_viewModel(std::move(viewModel))
{
    // PreferencesTabViewController looks the page up by this name; with another name it would add
    // a second page at the next opening and could not remove either.
    setObjectName(QStringLiteral("vorta"));
    forceTCPCheckBox = new QCheckBox(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->addWidget(forceTCPCheckBox);
    layout->addStretch(1);
    // As clicked is not emitted by setChecked(), a value arriving from the stream is not sent back
    // to the model.
    connect(forceTCPCheckBox, &QCheckBox::clicked, this, [this](bool on) { changeForceTCPAction(on); });
    viewDidLoad();
}

VORTAPreferencesViewController::~VORTAPreferencesViewController() = default;

void VORTAPreferencesViewController::viewDidLoad()
{
    // Checked before the subscription below dereferences the model; a null one ends the program.
    if (!m_viewModel)
        qFatal("[VORTAPreferencesViewController] no view model");
    setWindowTitle(L10n::preferencesVortaTitle());
    forceTCPCheckBox->setText(L10n::preferencesVortaForceTcp());
    m_viewModel->forceTCPStream.subscribe(this, [this](bool on) { forceTCPCheckBox->setChecked(on); });
}

void VORTAPreferencesViewController::changeForceTCPAction(bool on)
{
    m_viewModel->changeForceTCP(on);
}

} // namespace ferrow
