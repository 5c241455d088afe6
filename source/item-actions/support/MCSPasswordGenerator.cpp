#include "item-actions/support/MCSPasswordGenerator.h"

#include "model/StringAdditions.h"

#include <QRandomGenerator>

#include <array>

namespace ferrow {

const QString &MCSPasswordGenerator::group(int index)
{
    static const std::array<QString, GroupCount> groups = {
        QStringLiteral("abcdefghjkmnpqrstuxyz"),
        QStringLiteral("ABCDEFGHJKMNPQRSTUVWXYZ"),
        QStringLiteral("23456789"),
        QStringLiteral("!#%-=@+*?"),
    };
    return groups.at(size_t(index));
}

QString MCSPasswordGenerator::generate()
{
    return generateWithLength(16);
}

QString MCSPasswordGenerator::generateWithLength(unsigned length)
{
    QString password;
    password.reserve(qsizetype(length));
    for (unsigned i = 0; i < length; ++i) {
        // The first positions take every group once; the rest any group.
        const int index = i < unsigned(GroupCount) ? int(i) : int(QRandomGenerator::system()->bounded(quint32(GroupCount)));
        password.append(pickupCharacterRandomly(group(index)));
    }
    // Shuffled, so the groups do not stand in a known order.
    return shuffle(password);
}

} // namespace ferrow
