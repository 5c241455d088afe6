/*
 * Checks texts for ASCII and e-mail form, and draws or reorders UTF-16 units with the system
 * random generator. The functions keep no state between calls apart from the compiled address
 * pattern.
 */
#include "model/StringAdditions.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>

bool isASCIIString(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar ch) { return ch.unicode() < 0x80; });
}

bool isValidEmailAddress(const QString &text)
{
    if (!isASCIIString(text))
        return false;
    // Top-level domains such as ".tokyo" or ".email" are longer than four letters; DNS allows
    // labels of up to 63.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[A-Z0-9a-z._%+-]+@([A-Za-z0-9-]+\\.)+[A-Za-z]{2,63}")));
    return pattern.match(text).hasMatch();
}

QChar pickupCharacterRandomly(const QString &text)
{
    // bounded() needs a range above zero, so the empty text is answered first.
    if (text.isEmpty())
        return QChar();
    const auto index = QRandomGenerator::system()->bounded(quint32(text.size()));
    return text.at(qsizetype(index));
}

QString shuffle(const QString &text)
{
    if (text.isEmpty())
        return text;
    QString units = text;
    QRandomGenerator *random = QRandomGenerator::system();
    for (qsizetype i = units.size() - 1; i >= 1; --i) {
        // The bound is exclusive, hence i + 1: a unit may be swapped with itself. For three units
        // the draws have 3 and then 2 outcomes, which gives the 6 possible orders equal chances.
        const auto j = qsizetype(random->bounded(quint32(i + 1)));
        std::swap(units[i], units[j]);
    }
    return units;
}
