#pragma once

#include <QString>

namespace ferrow {

// The 32 lower-case hexadecimal digits of the MD5 digest of the text's UTF-8 bytes. Picture
// cache keys use it ("thumb_" + the digest of an item identifier) so that a key has a fixed,
// harmless form whatever the identifier holds.
QString stringMD5(const QString &text);

} // namespace ferrow
