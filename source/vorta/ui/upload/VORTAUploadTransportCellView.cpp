/*
 * Shows one upload as a row and reports clicks on its button. Each update hands the operation to
 * the view model, and bind then copies the resulting display into the widgets; only the icon is
 * taken from the operation directly. The context id given at construction stays the same for the
 * row's life and travels with the click signal, so the receiver can find the operation again.
 */
#include "vorta/ui/upload/VORTAUploadTransportCellView.h"

#include "ui/FileIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace ferrow {

namespace {

constexpr int TransportIconSize = 40;

} // namespace

VORTAUploadTransportCellView::VORTAUploadTransportCellView(const QString &contextID, QWidget *parent)
    : QWidget(parent)
    , m_contextID(contextID)
{
    m_iconLabel = new QLabel(this);
    m_iconLabel->setFixedSize(TransportIconSize, TransportIconSize);
    m_primaryLabel = new QLabel(this);
    QFont bold = m_primaryLabel->font();
    bold.setBold(true);
    m_primaryLabel->setFont(bold);
    // File names are shown literally; with Qt's automatic format a name that looks like markup
    // would be rendered as rich text.
    m_primaryLabel->setTextFormat(Qt::PlainText);
    m_secondaryLabel = new QLabel(this);
    m_secondaryLabel->setTextFormat(Qt::PlainText);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(8);
    // The hidden bar keeps its space, so the row does not change height when progress comes or
    // goes.
    QSizePolicy keepsPlace = m_progress->sizePolicy();
    keepsPlace.setRetainSizeWhenHidden(true);
    m_progress->setSizePolicy(keepsPlace);
    m_actionButton = new QToolButton(this);
    m_actionButton->setAutoRaise(true);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_primaryLabel);
    texts->addWidget(m_secondaryLabel);
    texts->addWidget(m_progress);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->addWidget(m_iconLabel);
    row->addLayout(texts, 1);
    row->addWidget(m_actionButton);

    // Binding the reset model gives the row a defined look before its first operation arrives.
    m_viewModel.reset();
    connect(m_actionButton, &QToolButton::clicked, this, [this] { Q_EMIT actionButtonClicked(m_contextID); });
    bind();
}

// This hides QWidget::update(), so a repaint asked for through this type needs the qualified name.
void VORTAUploadTransportCellView::update(const VORTAUploadOperationState &operation)
{
    m_viewModel.update(operation);
    // A row keeps the first icon it got for its file.
    if (!m_hasIcon) {
        const QImage icon = FileIcon::fileIconImageForURL(operation.context.selectedURL());
        m_iconLabel->setPixmap(QPixmap::fromImage(icon).scaled(TransportIconSize, TransportIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        m_hasIcon = true;
    }
    bind();
}

void VORTAUploadTransportCellView::bind()
{
    const auto &d = m_viewModel.display();
    m_primaryLabel->setText(d.primaryText);
    m_secondaryLabel->setText(d.secondaryText);
    m_actionButton->setIcon(style()->standardIcon(d.buttonImage == VORTAUploadTransportRowViewModel::ButtonImage::trash
                                                      ? QStyle::SP_TrashIcon
                                                      : QStyle::SP_DialogCancelButton));
    m_actionButton->setEnabled(d.enablesButton);
    m_actionButton->setVisible(!d.hidesButton);
    m_progress->setVisible(!d.hidesProgress);
    if (d.progressIndeterminate) {
        // Qt shows a busy bar for the range 0 to 0, so the other branch must restore the real
        // range.
        m_progress->setRange(0, 0);
    } else {
        m_progress->setRange(0, 1000);
        // The bar counts in tenths of a percent: a progressValue of 42.5 becomes 425 of 1000.
        m_progress->setValue(int(d.progressValue * 10));
    }
}

} // namespace ferrow
