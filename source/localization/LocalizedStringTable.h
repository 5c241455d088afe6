#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace ferrow {

// One language's "Localizable" strings table, shipped as a resource of the program
// (":/localization/<language>.json", a JSON object from key to text).
class LocalizedStringTable
{
public:
    // The table of the user's language, chosen and loaded on first use and kept for the run.
    // A table missing from the program is a packaging error and stops the program.
    static const LocalizedStringTable &main();

    // Languages the program carries a table for; the first one is the fallback.
    static QStringList availableLanguages();
    // The first of the user's languages (most preferred first, as QLocale::uiLanguages() gives
    // them) that has a table, else the fallback language.
    static QString preferredLanguage(const QStringList &uiLanguages);

    // The bundled table of `language`; none when there is none or it does not parse.
    static std::optional<LocalizedStringTable> load(const QString &language);
    // The table of `language` read from `path` (a JSON object of key -> text, usually a
    // resource); none when it cannot be read or does not parse. Other programs of the suite keep
    // their own tables so.
    static std::optional<LocalizedStringTable> loadFile(const QString &language, const QString &path);

    LocalizedStringTable(QString language, QHash<QString, QString> texts);

    const QString &language() const { return m_language; }
    // The text of `key`; the key itself when the table has no entry for it.
    QString text(const QString &key) const;
    bool contains(const QString &key) const { return m_texts.contains(key); }
    QStringList keys() const { return m_texts.keys(); }

private:
    QString m_language;
    QHash<QString, QString> m_texts;
};

} // namespace ferrow
