#pragma once

#include <QString>

namespace ferrow {

// What a password field admits while the user types: letters, digits and the symbols
// "_#$%&()*+,-./:;<=>?@[]^_{|}~!", nothing else (no blank, no quotation mark, no backslash).
// Every character the password generator makes is among them. No length limit.
class OnlyPasswordValueFormatter
{
public:
    // An empty text is valid; an edit that is not is refused silently.
    static bool isPartialStringValid(const QString &text);
    static bool isPasswordCharacter(QChar character);
};

// What an integer field admits while the user types: one integer, optionally after white space
// and a sign. A lone sign is admitted too, since every negative number starts as one.
class OnlyIntegerValueFormatter
{
public:
    // An empty text is valid; an edit that is not is refused with the system beep.
    static bool isPartialStringValid(const QString &text);
};

} // namespace ferrow
