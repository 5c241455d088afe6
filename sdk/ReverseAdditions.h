#pragma once

#include <QString>

namespace kvt {

// The text with its user-perceived characters in reverse order: a base character with its
// combining marks, and a surrogate pair, move as one unit.
QString reverseString(const QString &text);

} // namespace kvt
