#include "StatusItemController.h"

#include "AppDelegate.h"
#include "StatusMenu.h"

#include "core/Log.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>

namespace ferrow::authenticator {

StatusItemController::StatusItemController(AppDelegate &delegate, QObject *parent)
    : QObject(parent)
    , m_delegate(delegate)
    , m_menu(new QMenu)
{
    for (const StatusMenu::Entry entry : StatusMenu::entries()) {
        if (entry == StatusMenu::about || entry == StatusMenu::openMainWindow)
            m_menu->addSeparator();
        QAction *action = m_menu->addAction(StatusMenu::title(entry));
        action->setData(int(entry));
        if (entry == StatusMenu::quit)
            action->setMenuRole(QAction::QuitRole);
        connect(action, &QAction::triggered, this, [this, entry] { trigger(entry); });
    }
    connect(m_menu, &QMenu::aboutToShow, this, &StatusItemController::validateMenuItems);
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
        LOG_INFO(QStringLiteral("[StatusMenu] The desktop has no status area: the helper runs without its menu."));
        return false;
    }
    m_statusItem = new QSystemTrayIcon(statusItemImage(), this);
    m_statusItem->setToolTip(StatusMenu::title(StatusMenu::header));
    m_statusItem->setContextMenu(m_menu);
    m_statusItem->show();
    return true;
}

void StatusItemController::validateMenuItems()
{
    for (QAction *action : m_menu->actions()) {
        if (!action->isSeparator())
            action->setEnabled(m_delegate.validateMenuItem(action->data().toInt()));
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
        QCoreApplication::quit();
        break;
    default:
        break;
    }
}

QIcon StatusItemController::statusItemImage(bool alternate)
{
    // A shield with a check mark, in the tray's own ink so that it reads on light and dark
    // panels; the highlighted image is the same in the highlight colour.
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink = alternate ? QApplication::palette().color(QPalette::HighlightedText)
                                     : QApplication::palette().color(QPalette::WindowText);
        const qreal s = side;
        QPainterPath shield;
        shield.moveTo(s * 0.5, s * 0.06);
        shield.lineTo(s * 0.88, s * 0.2);
        shield.cubicTo(s * 0.88, s * 0.6, s * 0.72, s * 0.82, s * 0.5, s * 0.95);
        shield.cubicTo(s * 0.28, s * 0.82, s * 0.12, s * 0.6, s * 0.12, s * 0.2);
        shield.closeSubpath();
        painter.setPen(QPen(ink, std::max(1.0, s / 14.0)));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shield);
        QPainterPath check;
        check.moveTo(s * 0.33, s * 0.5);
        check.lineTo(s * 0.46, s * 0.64);
        check.lineTo(s * 0.68, s * 0.36);
        painter.setPen(QPen(ink, std::max(1.5, s / 10.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(check);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace ferrow::authenticator
