#include "item-actions/ui/metadata/MCSItemInfoViewController.h"

#include "core/Log.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

FERROW_LOG_TAG("MCSItemInfoViewController");

namespace ferrow {

namespace {

constexpr int TitleColumnWidth = 142;
constexpr int RowHeight = 24;

} // namespace

MCSItemInfoViewController::MCSItemInfoViewController(QWidget *parent)
    : QFrame(parent, Qt::Popup)
    , m_tableView(new QTableWidget(0, 2, this))
{
    // The click that closes the popover on its own button must not open it again.
    setAttribute(Qt::WA_NoMouseReplay);
    setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 20, 10, 20);
    m_tableView->horizontalHeader()->hide();
    m_tableView->verticalHeader()->hide();
    m_tableView->verticalHeader()->setDefaultSectionSize(RowHeight);
    m_tableView->setShowGrid(false);
    m_tableView->setFrameShape(QFrame::NoFrame);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setSelectionMode(QAbstractItemView::NoSelection);
    m_tableView->setFocusPolicy(Qt::NoFocus);
    m_tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tableView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tableView->setColumnWidth(0, TitleColumnWidth - 20);
    layout->addWidget(m_tableView);
}

void MCSItemInfoViewController::updateViews(const QDateTime &now)
{
    m_infoItems = itemInfoRows(m_item, now);
    const QSize size = computeContentSize();
    m_tableView->setRowCount(static_cast<int>(m_infoItems.size()));
    for (std::size_t i = 0; i < m_infoItems.size(); ++i) {
        const int row = static_cast<int>(i);
        // QTableWidgetItem shows its text as plain text: the service's names stay text.
        auto *title = new QTableWidgetItem(m_infoItems[i].title);
        title->setForeground(palette().placeholderText());
        title->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_tableView->setItem(row, 0, title);
        m_tableView->setItem(row, 1, new QTableWidgetItem(m_infoItems[i].value));
    }
    m_tableView->setColumnWidth(1, m_valueColumnWidth);
    setFixedSize(size);
}

QSize MCSItemInfoViewController::computeContentSize()
{
    if (m_infoItems.empty())
        return QSize(300, 80);
    QFont font = this->font();
    font.setPointSize(13);
    const QFontMetrics metrics(font);
    int widest = MinimumValueWidth;
    for (const ItemInfoRow &row : m_infoItems)
        widest = std::max(widest, metrics.boundingRect(QRect(0, 0, 400, 13), Qt::TextWordWrap, row.value).width());
    const int width = TitleColumnWidth + widest + 20;
    const int height = RowHeight * static_cast<int>(m_infoItems.size()) + 20 + 40;
    m_valueColumnWidth = widest + 20;
    TLOG_DEBUG(QStringLiteral("valueW: %1, computedWidth: %2, computedHight: %3")
                  .arg(widest)
                  .arg(width)
                  .arg(height));
    return QSize(width, height);
}

} // namespace ferrow
