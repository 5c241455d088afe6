#pragma once

#include <QString>

namespace ferrow {

// The passwords the item-mail options propose: every character from one of four groups (lower
// case, upper case, digits, symbols; letters and digits that are easily confused left out), each
// group at least once when the password is long enough, in random places. Drawn from the
// system's secure random source.
class MCSPasswordGenerator
{
public:
    static QString generate(); // 16 characters
    static QString generateWithLength(unsigned length);

    // The groups, in order: "abcdefghjkmnpqrstuxyz", "ABCDEFGHJKMNPQRSTUVWXYZ", "23456789",
    // "!#%-=@+*?".
    static const QString &group(int index);
    static constexpr int GroupCount = 4;
};

} // namespace ferrow
