/*
 * Assembles the metadata window from its panes and buttons and wires them to the model, which
 * takes the decisions. Edits flow from the panes into the model; the model answers with signals,
 * on which the controller refills the panes after a load or adjusts visibility and enabling after
 * a change of state. The widgets exist only once windowDidLoad() has run, which is why controllers
 * are made through the instantiate() functions.
 */
#include "item-actions/ui/metadata/MCSMetadataWindowController.h"

#include "item-actions/ui/metadata/MCSMetadataHeaderViewController.h"
#include "item-actions/ui/metadata/MCSMetadataPropertyViewController.h"
#include "item-actions/ui/metadata/MCSMetadataTagViewController.h"
#include "item-actions/ui/view/MCSLoadingView.h"
#include "support/localization/L10n.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ferrow {

// The mode picks the class as well as the layout: a tags-only request yields an
// MCSTagWindowController, returned through the base pointer. The window is built but neither shown
// nor loaded here.
MCSMetadataWindowController *MCSMetadataWindowController::instantiate(const ItemTarget &target, Mode mode,
                                                                      ItemActionServices &services,
                                                                      MCSMetadataOperationManager *manager,
                                                                      QObject *parent)
{
    MCSMetadataWindowController *controller = mode == Mode::tagsOnly
        ? new MCSTagWindowController(target, mode, services, manager, parent)
        : new MCSMetadataWindowController(target, mode, services, manager, parent);
    controller->windowDidLoad();
    return controller;
}

// Hides the base function of the same name so that callers get the derived type. The mode is
// fixed, and the null manager leaves the choice of queue to the default.
MCSTagWindowController *MCSTagWindowController::instantiate(const ItemTarget &target, ItemActionServices &services,
                                                            QObject *parent)
{
    auto *controller = new MCSTagWindowController(target, Mode::tagsOnly, services, nullptr, parent);
    controller->windowDidLoad();
    return controller;
}

MCSMetadataWindowController::MCSMetadataWindowController(const ItemTarget &target, Mode mode,
                                                         ItemActionServices &services,
                                                         MCSMetadataOperationManager *manager, QObject *parent)
    : MCSBaseWindowController<ItemActionController>(parent)
    , m_model(std::make_unique<MetadataWindowModel>(mode, target, services, manager))
{
}

MCSMetadataWindowController::~MCSMetadataWindowController()
{
    // The panes show the model: they go first.
    if (QWidget *window = this->window()) {
        // The window was created without a parent widget, so no other widget deletes it. It is
        // detached from the controller first, so that the controller no longer holds it while it
        // is being destroyed.
        setWindow(nullptr);
        delete window;
    }
}

void MCSMetadataWindowController::windowDidLoad()
{
    const bool tagsOnly = m_model->mode() == Mode::tagsOnly;
    auto *window = new QWidget(nullptr, Qt::Window);
    window->setWindowTitle(m_model->windowTitle());
    // Closing only hides the window. The pane and button pointers stay valid until the destructor
    // deletes it.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowModality(Qt::ApplicationModal);
    window->resize(560, tagsOnly ? 300 : 620);
    auto *layout = new QVBoxLayout(window);

    m_header = new MCSMetadataHeaderViewController(window);
    layout->addWidget(m_header);
    auto *line = new QFrame(window);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);

    // The panes and, over them while a request runs, the loading overlay.
    auto *placeholder = new QWidget(window);
    // Panes and overlay share cell (0, 0) of this grid, so the overlay takes exactly the area of
    // the panes while header and footer stay uncovered.
    auto *stack = new QGridLayout(placeholder);
    stack->setContentsMargins(0, 0, 0, 0);
    auto *panes = new QWidget(placeholder);
    auto *panesLayout = new QVBoxLayout(panes);
    panesLayout->setContentsMargins(0, 0, 0, 0);
    m_tags = new MCSMetadataTagViewController(panes);
    panesLayout->addWidget(m_tags);
    if (!tagsOnly) {
        m_properties = new MCSMetadataPropertyViewController(panes);
        panesLayout->addWidget(m_properties, 1);
    } else {
        // With no property list to take the spare height, the stretch keeps the tag editor at the
        // top.
        panesLayout->addStretch();
    }
    stack->addWidget(panes, 0, 0);
    m_loadingView = new MCSLoadingView(placeholder);
    stack->addWidget(m_loadingView, 0, 0);
    layout->addWidget(placeholder, 1);

    auto *footer = new QHBoxLayout;
    m_notPermittedLabel = new QLabel(L10n::metadataLabelNotPermitted(), window);
    m_notPermittedLabel->setWordWrap(true);
    footer->addWidget(m_notPermittedLabel, 1);
    footer->addStretch();
    m_cancelButton = new QPushButton(L10n::metadataButtonCancel(), window);
    m_saveButton = new QPushButton(L10n::metadataButtonSave(), window);
    m_saveButton->setDefault(true);
    m_closeButton = new QPushButton(L10n::close(), window);
    footer->addWidget(m_cancelButton);
    footer->addWidget(m_saveButton);
    footer->addWidget(m_closeButton);
    layout->addLayout(footer);
    setWindow(window);

    connect(m_saveButton, &QPushButton::clicked, this, &MCSMetadataWindowController::saveAction);
    connect(m_cancelButton, &QPushButton::clicked, this, &MCSMetadataWindowController::closeWindowAction);
    connect(m_closeButton, &QPushButton::clicked, this, &MCSMetadataWindowController::closeWindowAction);
    // This goes straight to the model, with no part for the controller, so dispose() does not cut
    // it.
    connect(m_tags, &MCSMetadataTagViewController::textEdited, m_model.get(), &MetadataWindowModel::setTagText);
    if (m_properties) {
        // Row numbers come from the pane's own loop and start at 0, so the cast to an unsigned
        // index keeps their value. They match the model's rows because updateViewControllers()
        // builds the pane from propertyRows().
        connect(m_properties, &MCSMetadataPropertyViewController::textEdited, this,
                [this](int row, const QString &text) { m_model->setPropertyText(static_cast<std::size_t>(row), text); });
        connect(m_properties, &MCSMetadataPropertyViewController::datePicked, this,
                [this](int row, const QDate &day) { m_model->pickDate(static_cast<std::size_t>(row), day); });
        connect(m_properties, &MCSMetadataPropertyViewController::dateCleared, this,
                [this](int row) { m_model->clearDate(static_cast<std::size_t>(row)); });
    }
    // Connected before the first fill below, so no later signal of the model is missed. A change
    // of state only adjusts the existing widgets, while a loaded item rebuilds the contents.
    connect(m_model.get(), &MetadataWindowModel::stateChanged, this, &MCSMetadataWindowController::applyState);
    connect(m_model.get(), &MetadataWindowModel::itemLoaded, this, &MCSMetadataWindowController::updateViewControllers);
    connect(m_model.get(), &MetadataWindowModel::alertRequested, this, &MCSMetadataWindowController::showAlertSheetWithMessage);

    // Fills the panes with what the model holds before any load; the header copes with a missing
    // item.
    updateViewControllers();
    applyState();
}

// Only starts the work in the model; the outcome arrives later or at once through the signals
// connected in windowDidLoad().
void MCSMetadataWindowController::updateViews()
{
    m_model->updateViews();
}

// Cuts the connections from the model to this controller, so a late answer no longer refills panes
// or raises an alert. The model itself lives on until the controller is destroyed.
void MCSMetadataWindowController::dispose()
{
    // What the window sent goes on in the queue; only the window's interest ends.
    m_model->disconnect(this);
}

void MCSMetadataWindowController::saveAction()
{
    // Whatever a field still holds has reached the model already: edits are passed on as typed.
    if (QWidget *window = this->window(); window && window->focusWidget())
        window->focusWidget()->clearFocus();
    // The window is not closed here; what follows shows through the model's signals.
    m_model->save();
}

// Carries the model's whole content into the panes. The header's values are stored before its
// updateViews() reads them, and the property rows are all replaced, so pointers to earlier rows
// are dead afterwards.
void MCSMetadataWindowController::updateViewControllers()
{
    m_header->setFileName(m_model->fileName());
    m_header->setItem(m_model->item());
    m_header->updateViews();
    m_tags->setText(m_model->tagText());
    if (m_properties)
        m_properties->setRows(m_model->propertyRows(), m_model->canEditMetadata());
    // Comes last for two reasons: setRows() enables new rows by permission alone, whatever the
    // loading state, and the tag tooltip is taken from the text just set.
    applyState();
}

// Derives every visible and enabled state from the model anew, so it can be called at any time
// after the window is built and in any number. Where the model offers saving, Save and Cancel
// show; otherwise Close and the notice take their place.
void MCSMetadataWindowController::applyState()
{
    const bool loading = m_model->isLoading();
    m_loadingView->setVisible(loading);
    m_loadingView->setAnimated(loading);
    // Widgets in one grid cell overlap by stacking order, so the overlay is lifted above the
    // panes.
    m_loadingView->raise();
    const bool editable = m_model->showsSaveButton();
    m_saveButton->setVisible(editable);
    m_cancelButton->setVisible(editable);
    m_closeButton->setVisible(!editable);
    m_notPermittedLabel->setVisible(!editable);
    // Being shown and being enabled are separate questions: Save can be visible and yet greyed
    // out.
    m_saveButton->setEnabled(m_model->isSaveEnabled());
    m_tags->setUIEnable(m_model->areEditorsEnabled());
    if (m_properties)
        m_properties->setUIEnable(m_model->areEditorsEnabled());
}

} // namespace ferrow
