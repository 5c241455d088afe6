#include "item-actions/support/InputFormatters.h"

#include <QRegularExpression>

#include <algorithm>

namespace ferrow {

bool OnlyPasswordValueFormatter::isPasswordCharacter(QChar character)
{
    static const QString symbols = QStringLiteral("_#$%&()*+,-./:;<=>?@[]^_{|}~!");
    const char16_t unit = character.unicode();
    return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9')
           || symbols.contains(character);
}

bool OnlyPasswordValueFormatter::isPartialStringValid(const QString &text)
{
    return std::all_of(text.begin(), text.end(), isPasswordCharacter);
}

bool OnlyIntegerValueFormatter::isPartialStringValid(const QString &text)
{
    if (text.isEmpty())
        return true;
    // The scanner's integer: white space, an optional sign, digits, and only white space after.
    // A sign without digits yet is admitted: every negative number is typed through it.
    static const QRegularExpression integer(QRegularExpression::anchoredPattern(QStringLiteral("\\s*([+-]?[0-9]+|[+-])\\s*")));
    return integer.match(text).hasMatch();
}

} // namespace ferrow
