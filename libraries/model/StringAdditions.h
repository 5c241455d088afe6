#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

// Text helpers shared by the whole program (the kana conversions are in StringNormalization.h).

// Whether the text converts to ASCII without loss.
bool isASCIIString(const QString &text);

// Whether the whole text is an e-mail address of the form local@label.label.tld: a local part
// of letters, digits and "._%+-", one or more domain labels and an alphabetic top-level label of
// at least two letters. Non-ASCII texts never pass.
bool isValidEmailAddress(const QString &text);

// One UTF-16 unit of `text` at a uniformly drawn index, from the system's cryptographic random
// source (the password generator uses it). A null character for the empty text.
QChar pickupCharacterRandomly(const QString &text);

// The UTF-16 units of `text` in a uniformly random order (Fisher-Yates over the system's
// cryptographic random source). Surrogate pairs are not kept together.
QString shuffle(const QString &text);
