#include "item-actions/metadata/ItemInfoRows.h"

#include "browsing/search/SearchResultRowContent.h"
#include "support/localization/L10n.h"
#include "model/DateAdditions.h"

#include <algorithm>
#include <cmath>

namespace ferrow {

namespace {

// A number as people write it: 1.7, not 1.7000000000000002.
QString numberText(const MCSNumber &number)
{
    return number.isInteger() ? QString::number(number.toLongLong()) : QString::number(number.toDouble(), 'g', 15);
}

} // namespace

std::optional<QString> durationText(double seconds)
{
    // A negative duration says nothing a viewer could use; NaN neither.
    if (!(seconds >= 0) || !std::isfinite(seconds))
        return std::nullopt;
    // Bounded, so a hostile value never reaches an undefined conversion.
    const auto whole = static_cast<quint64>(std::min(seconds, 1e15));
    return QStringLiteral("%1:%2:%3")
        .arg(whole / 3600, 2, 10, QLatin1Char('0'))
        .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString uploaderLine(const std::optional<MCSItem> &item)
{
    if (!item || !item->uploader())
        return QString();
    return QStringLiteral("%1 %2").arg(L10n::itemInfoCellTitleUploader(), item->uploader()->name().value_or(QString()));
}

bool showsItemDetails(const std::optional<MCSItem> &item)
{
    return item && item->extra().has_value();
}

std::vector<ItemInfoRow> itemInfoRows(const MCSItem &item, const QDateTime &now)
{
    std::vector<ItemInfoRow> rows;
    if (item.uploader() && item.uploader()->name())
        rows.push_back({L10n::itemInfoCellTitleUploader(), *item.uploader()->name()});
    if (item.modifiedAt()) {
        rows.push_back({L10n::itemInfoCellTitleModifiedAt(),
                        QStringLiteral("%1 (%2)").arg(relativeTimeText(*item.modifiedAt(), now),
                                                      mcs_string_yyyyMMdd_slash(*item.modifiedAt()))});
    }
    if (item.size())
        rows.push_back({L10n::itemInfoCellTitleSize(), byteCountFileStyle(item.size()->toLongLong())});
    if (const auto &extra = item.extra()) {
        if (extra->width() && extra->height()) {
            rows.push_back({L10n::itemInfoCellTitleResolution(),
                            QStringLiteral("%1 x %2").arg(numberText(*extra->width()), numberText(*extra->height()))});
        }
        if (extra->duration()) {
            if (const auto text = durationText(extra->duration()->toDouble()))
                rows.push_back({L10n::itemInfoCellTitleDuration(), *text});
        }
        if (extra->pageCount())
            rows.push_back({L10n::itemInfoCellTitlePageCount(), numberText(*extra->pageCount())});
        if (extra->pdfVersion())
            rows.push_back({L10n::itemInfoCellTitlePdfVersion(), numberText(*extra->pdfVersion())});
    }
    return rows;
}

} // namespace ferrow
