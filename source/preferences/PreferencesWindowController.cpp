/*
 * A top-level window around the preference tabs that is hidden, not destroyed, when the user
 * closes it. Escape and the close button both run closeWindowAction() and then dismiss(). It also
 * observes the update check notification and passes it to the delegate, which may be set after
 * construction.
 */
#include "preferences/PreferencesWindowController.h"

#include "support/AppNotification.h"
#include "support/localization/L10n.h"
#include "preferences/PreferencesTabViewController.h"

#include "core/Log.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QVBoxLayout>

FERROW_LOG_TAG("PreferencesWindowController");

namespace ferrow {

PreferencesWindowController *PreferencesWindowController::instantiate(std::shared_ptr<UpdateController> updater,
                                                                      AppRoutes *routes, UserDefaults &defaults)
{
    // The window has no parent, so the caller owns it; PreferencesWindowRoute deletes it.
    return new PreferencesWindowController(std::move(updater), routes, defaults);
}

PreferencesWindowController::PreferencesWindowController(std::shared_ptr<UpdateController> updater,
                                                         AppRoutes *routes, UserDefaults &defaults)
    : QWidget(nullptr, Qt::Window)
{
    TLOG_INFO(QStringLiteral("awakeFromNib()"));
    m_content = new PreferencesTabViewController(std::move(updater), routes, defaults, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content);
    // Keeps the window's minimum size at what the content needs;
    // PreferencesTabViewController::resizeWindow() relies on that minimum as its lower limit.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    windowDidLoad();
}

PreferencesWindowController::~PreferencesWindowController()
{
    // Ends the observation made in registerNotification() before the window is gone.
    NotificationCenter::defaultCenter().removeObserver(m_checkForUpdateObserver);
    TLOG_INFO(QStringLiteral("deinit"));
}

void PreferencesWindowController::windowDidLoad()
{
    registerNotification();
    setWindowTitle(L10n::preferencesGeneralTitle());
    // At least 460 wide, with the height taken from the hint: a hint of 300 x 200 gives 460 x 200.
    resize(sizeHint().expandedTo(QSize(460, 0)));
}

void PreferencesWindowController::registerNotification()
{
    // The handler holds a QPointer, which turns null when the window is destroyed, so a late
    // delivery does nothing.
    QPointer<PreferencesWindowController> self(this);
    m_checkForUpdateObserver = NotificationCenter::defaultCenter().addObserver(
        AppNotification::checkForUpdate(), this, [self](const Notification &) {
            TLOG_INFO(QStringLiteral("CheckForUpdate notification"));
            // The delegate is looked up on delivery, not on registration, because setDelegate() is
            // called after the constructor has registered.
            if (self && self->m_delegate)
                self->m_delegate->preferencesWindowControllerDidRequestUpdateCheck(self);
        },
        NotificationCenter::Delivery::ContextThread);
}

void PreferencesWindowController::closeWindowAction()
{
    TLOG_INFO(QStringLiteral("closeWindowAction()"));
    dismiss();
}

void PreferencesWindowController::dismiss()
{
    TLOG_INFO(QStringLiteral("dismiss()"));
    // Uses hide(), not close(): closeEvent() itself ends up here, and close() would send another
    // close event.
    hide();
}

void PreferencesWindowController::keyPressEvent(QKeyEvent *event)
{
    // Only Escape without modifiers closes; other keys and combinations go to the base class.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        closeWindowAction();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PreferencesWindowController::closeEvent(QCloseEvent *event)
{
    TLOG_INFO(QStringLiteral("windowWillClose"));
    // The window's close button: hidden, kept for the next opening.
    event->ignore();
    closeWindowAction();
}

} // namespace ferrow
