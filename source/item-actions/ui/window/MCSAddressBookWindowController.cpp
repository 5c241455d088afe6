/*
 * Runs a sheet for picking mail addresses from two sources, with a stack of three panes: the
 * service's address book, the desktop's contacts and a progress view. The first beginSheet()
 * builds the widgets and starts loading; later ones reuse them. showPane() alone decides which
 * pane is in front, from the chosen segment and the model's loading state. Selecting and
 * cancelling only send signals, and the sheet stays up until endSheet() is called.
 */
#include "item-actions/ui/window/MCSAddressBookWindowController.h"

#include "item-actions/ui/view/MCSAddressBookViewController.h"
#include "item-actions/ui/view/MCSLoadingView.h"
#include "item-actions/ui/view/SystemContactsView.h"
#include "support/localization/L10n.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ferrow {

// Makes no widgets yet, so the pane and button accessors return null until beginSheet() has run.
MCSAddressBookWindowController *MCSAddressBookWindowController::addressBookWindowController(ItemActionServices &services,
                                                                                           QObject *parent)
{
    return new MCSAddressBookWindowController(services, parent);
}

MCSAddressBookWindowController::MCSAddressBookWindowController(ItemActionServices &services, QObject *parent)
    : MCSBaseWindowController<WindowController>(parent)
    , m_model(services)
{
}

MCSAddressBookWindowController::~MCSAddressBookWindowController() = default;

// Must run once only, before anything that needs the panes; beginSheet() sees to that by checking
// for a window first.
void MCSAddressBookWindowController::windowDidLoad(QWidget *parent)
{
    auto *window = new QWidget(parent, Qt::Sheet | Qt::Dialog);
    window->setWindowModality(Qt::WindowModal);
    window->resize(680, 440);
    auto *layout = new QVBoxLayout(window);

    auto *segments = new QHBoxLayout;
    m_segmentedControl = new QButtonGroup(window);
    const QStringList labels = {L10n::addressBookWindowSegmentedControlLabelFerrow(), L10n::addressBookWindowSegmentedControlLabelOsx()};
    segments->addStretch();
    for (int segment = 0; segment < labels.size(); ++segment) {
        auto *button = new QPushButton(labels.at(segment), window);
        // A button group is exclusive by default, so checking one button unchecks the other. The
        // ids 0 and 1 given here are what selectedSegment() returns.
        button->setCheckable(true);
        button->setChecked(segment == 0);
        m_segmentedControl->addButton(button, segment);
        segments->addWidget(button);
    }
    segments->addStretch();
    layout->addLayout(segments);

    m_placeholderView = new QStackedWidget(window);
    m_ferrowAddressBook = new MCSAddressBookViewController(m_model, m_placeholderView);
    m_peoplePicker = new SystemContactsView(m_model, m_placeholderView);
    m_progressView = new MCSLoadingView(m_placeholderView);
    m_placeholderView->addWidget(m_ferrowAddressBook);
    m_placeholderView->addWidget(m_peoplePicker);
    m_placeholderView->addWidget(m_progressView);
    layout->addWidget(m_placeholderView, 1);

    auto *buttons = new QHBoxLayout;
    m_cancelButton = new QPushButton(L10n::cancel(), window);
    m_selectButton = new QPushButton(L10n::addressBookWindowButtonSelect(), window);
    m_selectButton->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_selectButton);
    layout->addLayout(buttons);
    setWindow(window);

    connect(m_segmentedControl, &QButtonGroup::idClicked, this, &MCSAddressBookWindowController::segmentedControlAction);
    connect(m_selectButton, &QPushButton::clicked, this, &MCSAddressBookWindowController::selectAction);
    connect(m_cancelButton, &QPushButton::clicked, this, &MCSAddressBookWindowController::cancelAction);
    connect(&m_model, &AddressBookModel::loadingChanged, this, &MCSAddressBookWindowController::showPane);
    connect(&m_model, &AddressBookModel::loadFailed, this, [this](const QString &message) {
        presentSheetOnMainQueue(Alert::standardAlertMessage(message, AlertStyle::Informational), this->window());
    });
    // Puts a pane in front for the state before loading; the model's loadingChanged then brings
    // showPane() back as the load proceeds.
    showPane();
    m_model.reloadContent();
}

void MCSAddressBookWindowController::showPane()
{
    if (!m_placeholderView)
        return;
    // The contacts are tested first because they do not wait for the service's address book and
    // have a waiting page of their own. The animation is stopped whenever the progress view is not
    // in front.
    if (selectedSegment() == 1) {
        m_placeholderView->setCurrentWidget(m_peoplePicker);
        m_progressView->setAnimated(false);
    } else if (m_model.isLoading() || !m_model.isPaneVisible()) {
        m_placeholderView->setCurrentWidget(m_progressView);
        m_progressView->setAnimated(true);
    } else {
        m_placeholderView->setCurrentWidget(m_ferrowAddressBook);
        m_progressView->setAnimated(false);
    }
}

bool MCSAddressBookWindowController::isProgressViewShown() const
{
    return m_placeholderView && m_placeholderView->currentWidget() == m_progressView;
}

void MCSAddressBookWindowController::beginSheet(QWidget *window)
{
    // A sheet that exists is moved to the new window with its flags given again, since setParent()
    // without flags would turn it into a plain child widget inside that window.
    if (!this->window())
        windowDidLoad(window);
    else if (this->window()->parentWidget() != window)
        this->window()->setParent(window, Qt::Sheet | Qt::Dialog);
    // A sheet holds up its own window only, and hangs from the top of it.
    QWidget *sheet = this->window();
    sheet->setWindowModality(Qt::WindowModal);
    if (window) {
        const QRect frame = window->geometry();
        // Centred across the window, 24 pixels below its top. For a window at x 100, y 50 and 1000
        // wide, the centre is 599, so a sheet 680 wide goes to x 259, y 74.
        sheet->move(frame.center().x() - sheet->width() / 2, frame.top() + 24);
    }
    // Calls past MCSBaseWindowController::showWindow() on purpose, as that would make the sheet
    // application-modal again.
    WindowController::showWindow();
}

// The widgets are only hidden, so the chosen segment is still set at the next beginSheet(). The
// signal goes out even if no sheet was ever made.
void MCSAddressBookWindowController::endSheet(int returnCode)
{
    if (QWidget *window = this->window())
        window->hide();
    Q_EMIT sheetEnded(returnCode);
}

int MCSAddressBookWindowController::selectedSegment() const
{
    // Counts as the service's address book while the sheet has not been built.
    return m_segmentedControl ? m_segmentedControl->checkedId() : 0;
}

void MCSAddressBookWindowController::segmentedControlAction(int segment)
{
    // After a click the button is already checked; this keeps it in step when the method is called
    // directly. Any number other than 1 checks segment 0. setChecked() does not send idClicked, so
    // this does not call itself again.
    if (m_segmentedControl)
        m_segmentedControl->button(segment == 1 ? 1 : 0)->setChecked(true);
    if (segment == 1)
        m_model.loadSystemContacts();
    showPane();
}

// Each view yields only row numbers, and the model turns them into addresses, so the rows must go
// to the model method that belongs to the same source.
void MCSAddressBookWindowController::selectAction()
{
    if (selectedSegment() != 0) {
        Q_EMIT didSelectAddresses(m_model.selectedContactAddresses(m_peoplePicker->selectedRows()));
        return;
    }
    Q_EMIT didSelectAddresses(m_model.selectedAddresses(m_ferrowAddressBook->selectedRows()));
}

void MCSAddressBookWindowController::cancelAction()
{
    Q_EMIT didCancel();
}

} // namespace ferrow
