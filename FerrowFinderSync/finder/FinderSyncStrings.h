#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace ferrow {

// The extension's own string table (titles and tooltips of the menu, its notices), in English
// and Japanese. A key the language lacks falls back on English, then on the empty text.
class FinderSyncStrings
{
public:
    // The table of the desktop's preferred language.
    FinderSyncStrings();
    // "en" or "ja"; any other language reads English.
    explicit FinderSyncStrings(const QString &language);

    // "ja" when the first of the languages the desktop prefers is Japanese, else "en".
    static QString preferredLanguage(const QStringList &uiLanguages);

    const QString &language() const { return m_language; }
    QString text(const QString &key) const;

private:
    QString m_language;
    QHash<QString, QString> m_table;
    QHash<QString, QString> m_english;
};

} // namespace ferrow
