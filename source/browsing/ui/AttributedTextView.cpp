#include "browsing/ui/AttributedTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextCharFormat>
#include <QTextCursor>

#include <cmath>

namespace ferrow {

AttributedTextView::AttributedTextView(QWidget *parent)
    : QWidget(parent)
{
    m_document.setDocumentMargin(0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void AttributedTextView::setParts(const std::vector<Part> &parts, const QFont &font)
{
    m_parts = parts;
    m_document.clear();
    m_document.setDefaultFont(font);
    QTextCursor cursor(&m_document);
    for (const Part &part : parts) {
        QTextCharFormat format;
        format.setForeground(part.color);
        format.setFont(font);
        // insertText() takes the text as it is: no markup is interpreted.
        cursor.insertText(part.text, format);
    }
    m_document.setTextWidth(width() > 0 ? width() : -1);
    updateGeometry();
    update();
}

QString AttributedTextView::plainText() const
{
    QString text;
    for (const Part &part : m_parts)
        text += part.text;
    return text;
}

QSize AttributedTextView::sizeHint() const
{
    QTextDocument probe;
    probe.setDocumentMargin(0);
    probe.setDefaultFont(m_document.defaultFont());
    probe.setPlainText(plainText());
    return QSize(int(std::ceil(probe.idealWidth())), int(std::ceil(probe.size().height())));
}

int AttributedTextView::heightForWidth(int width) const
{
    QTextDocument *document = const_cast<QTextDocument *>(&m_document);
    const qreal previous = document->textWidth();
    document->setTextWidth(width);
    const int height = int(std::ceil(document->size().height()));
    document->setTextWidth(previous);
    return height;
}

void AttributedTextView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_document.setTextWidth(width());
}

void AttributedTextView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setClipRect(rect());
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = QRectF(rect());
    m_document.documentLayout()->draw(&painter, context);
}

} // namespace ferrow
