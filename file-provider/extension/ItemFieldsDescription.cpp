#include "ItemFieldsDescription.h"

#include <QStringList>

namespace ferrow::provider {

QString describeItemFields(fileprovider::ItemFields fields)
{
    static const char *const names[] = {".contents", ".filename", ".parentItemIdentifier", ".lastUsedDate",
                                        ".tagData", ".favoriteRank", ".creationDate", ".contentModificationDate",
                                        ".fileSystemFlags", ".extendedAttributes", ".typeAndCreator"};
    QStringList present;
    for (quint32 bit = 0; bit < std::size(names); ++bit) {
        if (fields.toInt() & (1u << bit))
            present.append(QLatin1String(names[bit]));
    }
    return QLatin1Char('[') + present.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace ferrow::provider
