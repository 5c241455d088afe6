/*
 * Runs the help menu and shows or hides its two support items by the state of the Alt key. Opening
 * the menu reads the modifiers once and installs an event filter, which then follows Alt until the
 * menu closes and the filter is removed. m_observing records whether the filter is installed, so
 * opening and closing must come in pairs. The menu items call the action methods, which go through
 * the help page or the routes.
 */
#include "application/menu/HelpMenu.h"

#include "support/UserPage.h"
#include "support/AppRoutes.h"
#include "support/ui/MenuActions.h"
#include "support/localization/L10n.h"

#include "core/Log.h"
#include "ui/Alert.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>

FERROW_LOG_TAG("HelpMenu");

namespace ferrow {

namespace {
QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

bool HelpMenu::hiddenItemsVisible(Qt::KeyboardModifiers modifiers)
{
    return modifiers.testFlag(Qt::AltModifier);
}

// Evaluation mode is the inverse of analytics: with analytics off, the text reads "Evaluation
// mode: true" and, on the next line, "(Analytics enabled: false)".
QString HelpMenu::evaluationModeMessage(bool analyticsEnabled)
{
    return QStringLiteral("Evaluation mode: ") + boolText(!analyticsEnabled) + QStringLiteral("\n(Analytics enabled: ")
        + boolText(analyticsEnabled) + QStringLiteral(")");
}

HelpMenu::HelpMenu(AppRoutes *routes, QObject *parent)
    : QObject(parent)
    , m_routes(routes)
    , m_menu(std::make_unique<QMenu>())
    , m_modifiers([] { return QGuiApplication::queryKeyboardModifiers(); })
{
    QMenu *m = m_menu.get();
    help = menu::addItem(m, QString(), [this] { helpAction(); });
    help->setShortcut(QKeySequence::HelpContents);
    evaluationMode = menu::addItem(m, QStringLiteral("Evaluation Mode"), [this] { toggleEvaluationMode(); });
    forcedTokenRefresh = menu::addItem(m, QStringLiteral("Force Token Refresh"), [this] { refreshToken(); });
    // Needs both actions to exist already, since it dereferences them.
    showHiddenItems(false);
    help->setText(L10n::menuHelpHelp());
    connect(m, &QMenu::aboutToShow, this, &HelpMenu::menuWillOpen);
    connect(m, &QMenu::aboutToHide, this, &HelpMenu::menuDidClose);
}

HelpMenu::~HelpMenu()
{
    // The menu is a member and is destroyed after this body, so the filter is taken off while this
    // object can still handle events.
    if (m_observing)
        m_menu->removeEventFilter(this);
}

void HelpMenu::menuWillOpen()
{
    help->setText(L10n::menuHelpHelp());
    if (!m_observing) {
        // Key presses reach the open menu: watch them for Alt going down and up.
        m_menu->installEventFilter(this);
        m_observing = true;
    }
    // Alt may already be down when the menu opens, and no key press would then arrive to report
    // it, so the current state is read here.
    menuRecievedEvents();
}

void HelpMenu::menuDidClose()
{
    if (!m_observing) {
        LOG_ERROR(QStringLiteral("unexpected"));
        return;
    }
    // The items' visibility is left as it is; the next opening works it out anew.
    m_menu->removeEventFilter(this);
    m_observing = false;
}

void HelpMenu::menuRecievedEvents()
{
    // An empty source can be set through setModifierSource(); calling it would throw, so the items
    // then stay as they were.
    if (!m_modifiers) {
        LOG_ERROR(QStringLiteral("can't get CGEvent"));
        return;
    }
    showHiddenItems(hiddenItemsVisible(m_modifiers()));
}

bool HelpMenu::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_menu.get() && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Alt) {
            // The event's own modifiers still hold the state from before this key.
            const bool down = event->type() == QEvent::KeyPress;
            showHiddenItems(down);
            // Taken here: the menu's own handling of Alt would close it.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void HelpMenu::showHiddenItems(bool visible)
{
    evaluationMode->setVisible(visible);
    forcedTokenRefresh->setVisible(visible);
}

void HelpMenu::helpAction()
{
    TLOG_INFO(QStringLiteral("helpAction"));
    UserPage::openHelp();
}

void HelpMenu::toggleEvaluationMode()
{
    AppRoutes &routes = menu::routes(m_routes);
    routes.setAnalyticsEnabled(!routes.isAnalyticsEnabled());
    // Read back after the change, so that the log and the alert report the value the routes now
    // hold.
    const bool enabled = routes.isAnalyticsEnabled();
    TLOG_INFO(QStringLiteral("toggleEvaluationMode ") + boolText(enabled));
    Alert alert;
    alert.messageText = evaluationModeMessage(enabled);
    alert.alertStyle = AlertStyle::Informational;
    routes.presentAlert(alert);
}

void HelpMenu::refreshToken()
{
}

} // namespace ferrow
