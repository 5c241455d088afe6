#include "browsing/search/SearchResultRowContent.h"

#include "browsing/thumbnails/StringMD5.h"

#include "support/localization/L10n.h"

namespace ferrow {

QStringList searchTermWords(const QString &term)
{
    return term.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

std::vector<TextHighlight> highlightRanges(const QString &text, const QStringList &words)
{
    std::vector<TextHighlight> ranges;
    for (const QString &word : words) {
        if (word.isEmpty())
            continue;
        qsizetype from = 0;
        while (from < text.size()) {
            const qsizetype found = text.indexOf(word, from, Qt::CaseInsensitive);
            if (found < 0)
                break;
            // Qt compares character by character with simple case folding, so a match is
            // exactly as long as the word.
            ranges.push_back({int(found), int(word.size())});
            from = found + word.size();
        }
    }
    return ranges;
}

QString relativeTimeText(const QDateTime &date, const QDateTime &now)
{
    const qint64 seconds = date.secsTo(now);
    if (seconds < 60)
        return L10n::searchTimeAgoJustNow();
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return L10n::searchTimeAgoMinutes(minutes);
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return L10n::searchTimeAgoHours(hours);
    const qint64 days = hours / 24;
    if (days < 30)
        return L10n::searchTimeAgoDays(days);
    if (days < 365)
        return L10n::searchTimeAgoMonths(days / 30);
    return L10n::searchTimeAgoYears(days / 365);
}

QString searchThumbnailCacheKey(const MCSItem &item)
{
    if (!item.identifier())
        return {};
    return QStringLiteral("thumb_") + stringMD5(*item.identifier());
}

bool SearchResultRowContent::showsFolder(const MCSItem &item)
{
    // Every item of a shared project carries the shared relationship, files included: only what
    // is not a file shows as a folder.
    return item.isFolder() || (item.isSharedFolder() && item.type() != QLatin1String("file"));
}

SearchResultRowContent SearchResultRowContent::forItem(const MCSItem &item, const QStringList &words, const QDateTime &now)
{
    SearchResultRowContent row;
    const QString name = item.name().value_or(QString());
    // As file managers read it: the text after the last dot, unless the dot starts the name
    // (".profile") or ends it.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && dot < name.size() - 1) {
        row.baseName = name.left(dot);
        row.extension = name.mid(dot + 1).toUpper();
    } else {
        row.baseName = name;
    }
    row.parentPath = item.parentFolderPath().value_or(QString());
    row.isFolder = showsFolder(item);
    if (const auto size = item.byteCountString()) {
        row.sizeAndAge = *size;
        if (item.modifiedAt() && item.modifiedAt()->isValid())
            row.sizeAndAge += QStringLiteral(" - ") + relativeTimeText(*item.modifiedAt(), now);
    }
    row.thumbnailCacheKey = searchThumbnailCacheKey(item);
    row.nameHighlights = highlightRanges(row.baseName, words);
    row.pathHighlights = highlightRanges(row.parentPath, words);
    return row;
}

} // namespace ferrow
