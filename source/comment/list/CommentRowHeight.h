#pragma once

#include <QFont>
#include <QString>

namespace ferrow {

// The height of a comment row, computed from the message alone (no row is made for it). A row
// holds a 30-point band for the name and date above the text and 13 points below it; the text
// is as wide as the table less the picture column (50, 75 for a reply) and the button column
// (87). A text is measured up to 500 points: a longer one scrolls inside its row.
class CommentRowHeight
{
public:
    static constexpr qreal MaximumMeasure = 500;
    static constexpr int MinimumRowHeight = 70;
    static constexpr int TopBand = 30;
    static constexpr int BottomMargin = 13;
    static constexpr int ButtonColumn = 87;

    // The picture column before the text: 50, or 75 for a reply.
    static int leadingColumn(bool isReply) { return isReply ? 75 : 50; }
    // The system font at 13 pixels, as the rows show messages.
    static QFont messageFont();
    // The width of a row's text in a table `tableWidth` wide; at least 1.
    static qreal textWidth(qreal tableWidth, bool isReply);
    // The height of `message` laid out `width` wide in the message font, wrapped at words (or
    // anywhere in a word longer than the width), at most MaximumMeasure.
    static qreal measure(const QString &message, qreal width);
    // 70 for a text under 40 points, else the text's height rounded down plus 43.
    static int rowHeightForMeasure(qreal measured);
    static int rowHeight(const QString &message, qreal tableWidth, bool isReply);
};

} // namespace ferrow
