#pragma once

#include "model/MCSItem.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

namespace ferrow {

// One highlighted stretch of a text, in UTF-16 positions.
struct TextHighlight
{
    int start = 0;
    int length = 0;
    friend bool operator==(const TextHighlight &, const TextHighlight &) = default;
};

// The words of a search term: split at every single blank; empty words are dropped, since an
// empty word matches nothing.
QStringList searchTermWords(const QString &term);

// Every occurrence of every word in `text`, ignoring case; a word's search resumes after its
// previous match. Occurrences of different words may overlap. Ordered by word, then position.
std::vector<TextHighlight> highlightRanges(const QString &text, const QStringList &words);

// How long ago `date` was, seen at `now`, in the localized short form ("5 min ago"). Dates in
// the future (a clock ahead of ours) read as just now.
QString relativeTimeText(const QDateTime &date, const QDateTime &now);

// What one row of the search results shows. Highlights are computed here, so the list builds
// a row's content only when it paints the row.
struct SearchResultRowContent
{
    QString baseName;   // the name without its extension
    QString extension;  // upper case; empty when the name has none
    QString parentPath; // empty without a parent path
    QString sizeAndAge; // "1.5 MB - 3 d ago" for files; empty for folders and unknown sizes
    bool isFolder = false;
    QString thumbnailCacheKey; // "thumb_" + MD5 of the identifier; empty without identifier
    std::vector<TextHighlight> nameHighlights;
    std::vector<TextHighlight> pathHighlights;

    // Folders (and shared folders) show the folder picture and no size.
    static bool showsFolder(const MCSItem &item);

    static SearchResultRowContent forItem(const MCSItem &item, const QStringList &words, const QDateTime &now);
};

// The thumbnail key every item list with thumbnails of size 50 shares.
QString searchThumbnailCacheKey(const MCSItem &item);

} // namespace ferrow
