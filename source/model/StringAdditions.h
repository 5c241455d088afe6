#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

// Text helpers shared by the whole program.

// The service names items with precomposed kana, while mounted volumes and local files carry
// the voiced and semi-voiced sound marks as separate characters. These two convert between the
// two forms for kana only; they are deliberately not general Unicode normalisations, so that
// other combining sequences (an "e" with a combining accent, say) reach the service untouched.
QString convertToNFC(const QString &text);
QString convertToNFD(const QString &text);

// The composed character sequences of `text` that need a surrogate pair (characters outside the
// Basic Multilingual Plane, with their combining marks), in text order; empty when there are
// none. The property-value and item-mail forms reject such characters.
QStringList surrogatePairs(const QString &text);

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
