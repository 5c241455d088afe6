#include "comment/ui/CommentMessageTableCellView.h"

#include "comment/list/CommentRowHeight.h"

#include "browsing/ui/BrowsingImages.h"
#include "browsing/ui/MemberPictureLoader.h"

#include "support/localization/L10n.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTextOption>
#include <QToolButton>

#include <algorithm>

namespace ferrow {

namespace {

constexpr int PictureSize = 32;

} // namespace

CommentMessageTableCellView::CommentMessageTableCellView(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_Hover);
    m_pictureView = new QLabel(this);
    m_pictureView->setFixedSize(PictureSize, PictureSize);
    m_pictureView->setScaledContents(true);

    m_nameLabel = new QLabel(this);
    m_nameLabel->setTextFormat(Qt::PlainText);
    QFont bold = m_nameLabel->font();
    bold.setBold(true);
    m_nameLabel->setFont(bold);
    m_dateLabel = new QLabel(this);
    m_dateLabel->setTextFormat(Qt::PlainText);
    m_timeLabel = new QLabel(this);
    m_timeLabel->setTextFormat(Qt::PlainText);
    for (QLabel *label : {m_dateLabel, m_timeLabel}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
        label->setPalette(palette);
    }

    // Selectable plain text, never markup; a message beyond the row measure scrolls inside it.
    m_commentLabel = new QPlainTextEdit(this);
    m_commentLabel->setReadOnly(true);
    m_commentLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_commentLabel->setFrameShape(QFrame::NoFrame);
    m_commentLabel->setFont(CommentRowHeight::messageFont());
    m_commentLabel->document()->setDocumentMargin(0);
    m_commentLabel->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_commentLabel->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_commentLabel->viewport()->setAutoFillBackground(false);
    m_commentLabel->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));

    m_actionView = new QWidget(this);
    auto *actions = new QHBoxLayout(m_actionView);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(4);
    m_replyButton = new QPushButton(L10n::commentButtonReply(), m_actionView);
    m_replyButton->setObjectName(QStringLiteral("replyButton"));
    m_trashButton = new QToolButton(m_actionView);
    m_trashButton->setObjectName(QStringLiteral("trashButton"));
    m_trashButton->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
    m_trashButton->setToolTip(L10n::commentMenuDelete());
    m_trashButton->setAutoRaise(true);
    actions->addStretch();
    actions->addWidget(m_replyButton);
    actions->addWidget(m_trashButton);
    m_actionView->hide();
    connect(m_replyButton, &QPushButton::clicked, this, [this] { Q_EMIT replyButtonTapped(this); });
    connect(m_trashButton, &QToolButton::clicked, this, [this] { Q_EMIT trashButtonTapped(this); });

    connect(&MemberPictureLoader::shared(), &MemberPictureLoader::pictureDidLoad, this,
            &CommentMessageTableCellView::pictureDidLoad);
}

void CommentMessageTableCellView::setComment(const MCSComment &comment, const CommentCellContent &content)
{
    m_comment = comment;
    m_content = content;
    layoutName();
    m_dateLabel->setText(content.date);
    m_timeLabel->setText(content.time);
    m_commentLabel->setPlainText(content.message);
    m_replyButton->hide();
    // An author the enterprise's list does not know gets the placeholder, never the picture of
    // whoever this row showed before.
    m_pictureKey = content.pictureKey();
    QImage image;
    if (content.picture)
        image = MemberPictureLoader::shared().pictureFor(*content.picture, MemberPictureLoader::Asker::commentRow);
    showPicture(image);
    layoutContent();
    update();
}

void CommentMessageTableCellView::showPicture(const QImage &image)
{
    m_picture = image;
    const QImage shown = image.isNull() ? BrowsingImages::image(QStringLiteral("avatar_placeholder"), PictureSize * 2) : image;
    m_pictureView->setPixmap(QPixmap::fromImage(shown));
}

void CommentMessageTableCellView::pictureDidLoad(const QString &key)
{
    // A late picture shows only on a row that still wants it.
    if (key.isEmpty() || key != m_pictureKey)
        return;
    showPicture(MemberPictureLoader::shared().imageCache()->imageForKey(key));
}

void CommentMessageTableCellView::setHovered(bool hovered)
{
    if (!hovered) {
        m_actionView->hide();
        m_replyButton->hide();
        m_trashButton->hide();
        return;
    }
    m_replyButton->setVisible(shouldShowReplyButton && shouldShowReplyButton());
    m_trashButton->setVisible(shouldShowTrashButton && shouldShowTrashButton());
    m_actionView->show();
}

bool CommentMessageTableCellView::isActionViewVisible() const
{
    return m_actionView->isVisibleTo(this);
}

void CommentMessageTableCellView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    setHovered(true);
}

void CommentMessageTableCellView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    setHovered(false);
}

void CommentMessageTableCellView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutContent();
}

void CommentMessageTableCellView::layoutContent()
{
    // The geometry the row height was computed for (CommentRowHeight).
    const int leading = CommentRowHeight::leadingColumn(m_content.isReply);
    const int textWidth = static_cast<int>(CommentRowHeight::textWidth(width(), m_content.isReply));
    m_pictureView->move(leading - PictureSize - 8, 8);
    const int dateWidth = 76;
    const int timeWidth = 40;
    const int right = leading + textWidth;
    m_timeLabel->setGeometry(right - timeWidth, 6, timeWidth, 20);
    m_dateLabel->setGeometry(right - timeWidth - dateWidth, 6, dateWidth, 20);
    m_nameLabel->setGeometry(leading, 6, std::max(0, textWidth - dateWidth - timeWidth - 4), 20);
    layoutName();
    // The text takes the row below the name band: a short message in a row of the least height
    // may be a little taller than the row's bottom margin leaves (two wrapped lines).
    m_commentLabel->setGeometry(leading, CommentRowHeight::TopBand, textWidth, std::max(0, height() - CommentRowHeight::TopBand));
    // Only a message beyond the row's measure scrolls in its row.
    const bool scrolls = CommentRowHeight::measure(m_content.message, textWidth) >= CommentRowHeight::MaximumMeasure;
    m_commentLabel->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    m_actionView->setGeometry(right + 4, 28, CommentRowHeight::ButtonColumn - 8, 28);
}

void CommentMessageTableCellView::layoutName()
{
    // A name wider than its band ends in "…", whole in the tool tip, never cut off mid-letter.
    // Before the first layout the band has no width yet: the name stays whole until it has one.
    const QString elided = m_nameLabel->width() > 0
                               ? m_nameLabel->fontMetrics().elidedText(m_content.name, Qt::ElideRight, m_nameLabel->width())
                               : m_content.name;
    m_nameLabel->setText(elided);
    m_nameLabel->setToolTip(elided == m_content.name ? QString() : m_content.name);
}

void CommentMessageTableCellView::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    if (m_content.isReply)
        return;
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(0, 0, width(), 0);
}

} // namespace ferrow
