/*
 * Builds a popup with one row of icon and name per file URL, in the order given. The rows are
 * filled once, in the constructor, so a changed file list needs a new popup.
 */
#include "vorta/ui/choose-destination/ItemsViewController.h"

#include "ui/FileIcon.h"

#include <QListWidget>
#include <QPixmap>
#include <QVBoxLayout>

namespace ferrow {

namespace {

constexpr int ItemIconSize = 24;

} // namespace

ItemsViewController::ItemsViewController(QList<QUrl> urls, QWidget *parent)
    : QFrame(parent, Qt::Popup)
    , m_urls(std::move(urls))
{
    // Whoever keeps a pointer to the popup needs one that clears itself, since closing destroys
    // it.
    setAttribute(Qt::WA_DeleteOnClose);
    // The click that closes it must not reach the button and open it again.
    setAttribute(Qt::WA_NoMouseReplay);
    setFrameShape(QFrame::StyledPanel);
    m_tableView = new QListWidget(this);
    m_tableView->setSelectionMode(QAbstractItemView::NoSelection);
    m_tableView->setIconSize(QSize(ItemIconSize, ItemIconSize));
    for (const QUrl &url : m_urls) {
        const QImage icon = FileIcon::fileIconImageForURL(url, QSize(ItemIconSize, ItemIconSize));
        // Giving the list as parent appends the row and makes the list its owner.
        new QListWidgetItem(QIcon(QPixmap::fromImage(icon)), url.fileName(), m_tableView);
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_tableView);
}

} // namespace ferrow
