#include "browsing/recent-events/RecentEventRowContent.h"

#include "browsing/thumbnails/StringMD5.h"

#include "support/localization/L10n.h"

#include "model/DateAdditions.h"

namespace ferrow {

RecentEventRowContent::RecentEventRowContent(MCSEvent event)
    : m_event(std::move(event))
{
}

std::optional<MCSEventItem> RecentEventRowContent::item() const
{
    if (!m_event.target())
        return std::nullopt;
    const auto &source = m_event.target()->item();
    const auto &destination = m_event.target()->toItem();
    const auto seen = [](const std::optional<MCSEventItem> &side) { return side && side->path() && !side->path()->isEmpty(); };
    // An item that came from a place the user cannot see is shown where it is now.
    if (!seen(source) && seen(destination))
        return destination;
    return source;
}

QString RecentEventRowContent::projectName() const
{
    const auto target = item();
    if (target && target->projectName() && !target->projectName()->isEmpty())
        return *target->projectName();
    return L10n::projectLabelHome();
}

QString RecentEventRowContent::dateText() const
{
    if (!m_event.performedAt() || !m_event.performedAt()->isValid())
        return {};
    return mcs_string_YYYYMD_HHmm(m_event.performedAt()->toLocalTime());
}

QString RecentEventRowContent::typeIconName() const
{
    const auto target = item();
    return target && target->type() == QLatin1String("folder") ? QStringLiteral("folder") : QStringLiteral("file");
}

std::optional<QString> RecentEventRowContent::itemID() const
{
    const auto target = item();
    if (!target || !target->identifier() || target->identifier()->isEmpty())
        return std::nullopt;
    return target->identifier();
}

RecentEventRowContent::Picture RecentEventRowContent::picture() const
{
    if (!m_event.actionID() || !itemID())
        return Picture::typeIconOnly;
    return typeIconName() == QLatin1String("folder") ? Picture::folder : Picture::file;
}

std::optional<QString> RecentEventRowContent::thumbnailCacheKey() const
{
    const auto identifier = itemID();
    if (!identifier)
        return std::nullopt;
    return QStringLiteral("thumb_") + stringMD5(*identifier);
}

QJsonObject RecentEventRowContent::thumbnailParameters()
{
    return QJsonObject{{QStringLiteral("extension"), QStringLiteral("jpg")},
                       {QStringLiteral("max_width"), QStringLiteral("50")},
                       {QStringLiteral("max_height"), QStringLiteral("50")},
                       {QStringLiteral("pixel_ratio"), QStringLiteral("2")},
                       {QStringLiteral("style"), QStringLiteral("normal")}};
}

} // namespace ferrow
