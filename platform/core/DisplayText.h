#pragma once

#include <QChar>

namespace ferrow {

// A character of outside text (a name from the service, a link) that would change how the text
// around it reads when shown: a C0 or C1 control or DEL (a line break, an escape sequence, a NUL
// that ends the text early), a line or paragraph separator, or a bidirectional mark, embedding,
// override or isolate (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069).
bool isControlOrBidi(QChar c);

} // namespace ferrow
