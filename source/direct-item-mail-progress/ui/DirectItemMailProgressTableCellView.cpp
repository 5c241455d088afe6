/*
 * Draws one progress row as an icon, a name, a bar and a status line. configure() binds the cell
 * to a row and connects its changed() signal to update(), which copies the row's current values
 * into the widgets. The cell keeps no progress state of its own and does not own the row, which it
 * holds through a QPointer that turns null when the row is destroyed.
 */
#include "DirectItemMailProgressTableCellView.h"

#include "direct-item-mail-progress/DirectItemMailProgressRow.h"

#include "ui/FileIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QVBoxLayout>

namespace ferrow {

namespace {
// QProgressBar counts in whole numbers; a thousand steps turn a fraction of 0.333 into 333.
constexpr int BarRange = 1000;
} // namespace

DirectItemMailProgressTableCellView::DirectItemMailProgressTableCellView(QWidget *parent)
    : QWidget(parent)
    , m_itemImageView(new QLabel(this))
    , m_nameLabel(new QLabel(this))
    , m_timeLabel(new QLabel(this))
    , m_progressIndicator(new QProgressBar(this))
{
    setFixedHeight(DirectItemMailProgressRow::Height);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    m_itemImageView->setFixedSize(40, 40);
    layout->addWidget(m_itemImageView);
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    // File names can contain characters that look like markup; plain text shows them literally.
    m_nameLabel->setTextFormat(Qt::PlainText);
    m_nameLabel->setStyleSheet(QStringLiteral("font-weight: bold;"));
    m_timeLabel->setTextFormat(Qt::PlainText);
    // The percentage is already part of the status text.
    m_progressIndicator->setTextVisible(false);
    m_progressIndicator->setFixedHeight(8);
    column->addWidget(m_nameLabel);
    column->addWidget(m_progressIndicator);
    column->addWidget(m_timeLabel);
    layout->addLayout(column, 1);
}

void DirectItemMailProgressTableCellView::configure(DirectItemMailProgressRow *row)
{
    // Without this a cell given another row would still redraw for the old one, and a cell given
    // the same row again would redraw twice per change.
    if (m_row)
        disconnect(m_row, nullptr, this, nullptr);
    m_row = row;
    if (row) {
        connect(row, &DirectItemMailProgressRow::changed, this, &DirectItemMailProgressTableCellView::update);
        if (!row->iconFile().isEmpty())
            m_itemImageView->setPixmap(QPixmap::fromImage(FileIcon::fileIconImageForURL(row->iconFile(), QSize(40, 40))));
    }
    update();
}

// This hides QWidget::update(): a call through this class copies the row's values, and the setters
// of the child widgets schedule the repainting.
void DirectItemMailProgressTableCellView::update()
{
    if (!m_row)
        return;
    m_nameLabel->setText(m_row->name());
    m_timeLabel->setText(m_row->statusText());
    if (m_row->isIndeterminate()) {
        // Sent: the service works on it now, for as long as it takes.
        m_progressIndicator->setRange(0, 0);
    } else {
        // The range has to be set again each time, since 0 to 0 makes Qt show a busy bar without a
        // position.
        m_progressIndicator->setRange(0, BarRange);
        m_progressIndicator->setValue(int(m_row->fraction() * BarRange));
    }
}

} // namespace ferrow
