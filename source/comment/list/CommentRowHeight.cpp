#include "comment/list/CommentRowHeight.h"

#include <QGuiApplication>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace ferrow {

namespace {

// Lays out `text` line by line and stops once the lines pass the maximum.
qreal layoutHeight(const QString &text, qreal width, const QFont &font)
{
    QString shown = text;
    // Line breaks end paragraphs in a layout only as the line separator.
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(shown, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(width);
        height += line.height();
        if (height >= CommentRowHeight::MaximumMeasure)
            break;
    }
    layout.endLayout();
    return std::min(height, CommentRowHeight::MaximumMeasure);
}

} // namespace

QFont CommentRowHeight::messageFont()
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(13);
    return font;
}

qreal CommentRowHeight::textWidth(qreal tableWidth, bool isReply)
{
    return std::max<qreal>(1, tableWidth - leadingColumn(isReply) - ButtonColumn);
}

qreal CommentRowHeight::measure(const QString &message, qreal width)
{
    if (message.isEmpty())
        return 0;
    const QFont font = messageFont();
    // A long message is laid out only as far as it takes to fill the maximum: a beginning that
    // already fills it decides, however long the rest (a megabyte arrives now and then).
    for (qsizetype prefix = 4096;; prefix *= 2) {
        if (prefix >= message.size())
            return layoutHeight(message, width, font);
        const qreal height = layoutHeight(message.left(prefix), width, font);
        if (height >= MaximumMeasure)
            return MaximumMeasure;
    }
}

int CommentRowHeight::rowHeightForMeasure(qreal measured)
{
    if (measured < 40)
        return MinimumRowHeight;
    return static_cast<int>(std::floor(static_cast<float>(measured))) + TopBand + BottomMargin;
}

int CommentRowHeight::rowHeight(const QString &message, qreal tableWidth, bool isReply)
{
    return rowHeightForMeasure(measure(message, textWidth(tableWidth, isReply)));
}

} // namespace ferrow
