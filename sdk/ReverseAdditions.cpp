#include "ReverseAdditions.h"

#include <QStringList>
#include <QTextBoundaryFinder>

namespace kvt {

QString reverseString(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    QString reversed;
    reversed.reserve(text.size());
    qsizetype end = text.size();
    finder.toEnd();
    for (qsizetype start = finder.toPreviousBoundary(); start >= 0; start = finder.toPreviousBoundary()) {
        reversed += QStringView(text).mid(start, end - start);
        end = start;
    }
    return reversed;
}

} // namespace kvt
