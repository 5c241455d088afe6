#include "item-actions/viewmodel/ItemSummary.h"

#include "support/localization/L10n.h"

#include <QFileInfo>

#include <algorithm>

namespace ferrow {

QString ItemSummary::nameLine(const ItemTargets &targets)
{
    QStringList names;
    for (const ItemTarget &target : targets)
        names.append(target.fileName());
    return names.join(QStringLiteral(", "));
}

QString ItemSummary::countLine(const ItemTargets &targets)
{
    return targets.size() < 2 ? QString() : L10n::itemSummaryLabelItemsCount(targets.size());
}

std::optional<QUrl> ItemSummary::iconURL(const ItemTargets &targets)
{
    // Items known only by their service paths (not mounted) have no local file to show.
    if (targets.isEmpty() || !targets.first().url.isLocalFile() || !QFileInfo::exists(targets.first().url.toLocalFile()))
        return std::nullopt;
    return targets.first().url;
}

QSize ItemSummary::itemsPopoverSize(qsizetype count)
{
    return QSize(320, int(std::min<qsizetype>(400, 40 * count + 10)));
}

} // namespace ferrow
