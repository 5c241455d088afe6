#include "StatusItemController.h"

#include "AppDelegate.h"
#include "StatusMenu.h"

#include "core/Log.h"
#include "ui/TrayMenu.h"

#include <QAction>
#include <QApplication>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>

FERROW_LOG_TAG("StatusItemController");

namespace ferrow::authenticator {

StatusItemController::StatusItemController(AppDelegate &delegate, QObject *parent, std::function<void()> quit)
    : QObject(parent)
    , m_delegate(delegate)
    , m_quit(quit ? std::move(quit) : [] { QCoreApplication::quit(); })
    , m_menu(new QMenu)
{
    m_menus.append(m_menu);
    for (const StatusMenu::Entry entry : StatusMenu::entries()) {
        if (entry == StatusMenu::about || entry == StatusMenu::openMainWindow)
            m_menu->addSeparator();
        addEntry(m_menu, entry);
    }
    connect(m_menu, &QMenu::aboutToShow, this, &StatusItemController::validateMenuItems);
    validateMenuItems();
}

QAction *StatusItemController::addEntry(QMenu *menu, StatusMenu::Entry entry)
{
    QAction *action = menu->addAction(StatusMenu::title(entry));
    action->setData(int(entry));
    if (entry == StatusMenu::quit) {
        action->setMenuRole(QAction::QuitRole);
        action->setShortcut(QKeySequence::Quit);
    }
    connect(action, &QAction::triggered, this, [this, entry] { trigger(entry); });
    return action;
}

void StatusItemController::installMenuBar(QWidget *window)
{
    if (!window || !window->layout() || window->findChild<QMenuBar *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    auto *bar = new QMenuBar(window);
    QMenu *menu = bar->addMenu(QGuiApplication::applicationDisplayName());
    for (const StatusMenu::Entry entry : StatusMenu::entries()) {
        // The window is open already, and clearing the device secrets is never enabled: the
        // window's menu offers what it can use.
        if (entry == StatusMenu::header || entry == StatusMenu::openMainWindow || entry == StatusMenu::clearDeviceSecret)
            continue;
        if (entry == StatusMenu::about)
            menu->addSeparator();
        addEntry(menu, entry);
    }
    m_menus.append(menu);
    connect(menu, &QMenu::aboutToShow, this, &StatusItemController::validateMenuItems);
    window->layout()->setMenuBar(bar);
    validateMenuItems();
}

StatusItemController::~StatusItemController()
{
    delete m_statusItem;
    delete m_menu;
}

bool StatusItemController::install()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        TLOG_INFO(QStringLiteral("The desktop has no status area: the helper runs without its menu."));
        return false;
    }
    m_statusItem = new QSystemTrayIcon(statusItemImage(), this);
    m_statusItem->setToolTip(StatusMenu::title(StatusMenu::header));
    m_statusItem->setContextMenu(m_menu);
    // A left click opens the menu too, as the desktop expects.
    openMenuOnClick(m_statusItem);
    m_statusItem->show();
    return true;
}

void StatusItemController::validateMenuItems()
{
    m_menus.removeAll(nullptr);
    for (const QPointer<QMenu> &menu : std::as_const(m_menus)) {
        for (QAction *action : menu->actions()) {
            if (!action->isSeparator())
                action->setEnabled(m_delegate.validateMenuItem(action->data().toInt()));
        }
    }
}

void StatusItemController::trigger(int tag)
{
    if (!m_delegate.validateMenuItem(tag))
        return;
    switch (tag) {
    case StatusMenu::openMainWindow:
        m_delegate.openMainWindow();
        break;
    case StatusMenu::openLog:
        m_delegate.openLogFolderAction();
        break;
    case StatusMenu::clearDeviceSecret:
        m_delegate.clearDeviceSecretAction();
        break;
    case StatusMenu::about:
        QMessageBox::about(nullptr, StatusMenu::title(StatusMenu::about), StatusMenu::title(StatusMenu::header));
        break;
    case StatusMenu::quit:
        m_quit();
        break;
    default:
        break;
    }
}

QIcon StatusItemController::statusItemImage(bool alternate)
{
    // A shield with a check mark that reads on light and dark panels alike: a mid-blue shield,
    // light enough to stand out from a black panel and dark enough for a white one, with a
    // white check inside and a thin white rim. The palette is no guide: a panel often has
    // colours of its own. The highlighted image, shown on the highlight colour, swaps the shield
    // and the check.
    const QColor shieldColour(0x4a, 0x9b, 0xff);
    const QColor markColour(Qt::white);
    const QColor fill = alternate ? markColour : shieldColour;
    const QColor mark = alternate ? shieldColour : markColour;
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal s = side;
        QPainterPath shield;
        shield.moveTo(s * 0.5, s * 0.04);
        shield.lineTo(s * 0.9, s * 0.18);
        shield.cubicTo(s * 0.9, s * 0.6, s * 0.74, s * 0.84, s * 0.5, s * 0.97);
        shield.cubicTo(s * 0.26, s * 0.84, s * 0.1, s * 0.6, s * 0.1, s * 0.18);
        shield.closeSubpath();
        painter.setPen(QPen(markColour, std::max(1.0, s / 24.0)));
        painter.setBrush(fill);
        painter.drawPath(shield);
        QPainterPath check;
        check.moveTo(s * 0.31, s * 0.5);
        check.lineTo(s * 0.45, s * 0.65);
        check.lineTo(s * 0.7, s * 0.34);
        painter.setPen(QPen(mark, std::max(1.5, s / 9.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(check);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace ferrow::authenticator
