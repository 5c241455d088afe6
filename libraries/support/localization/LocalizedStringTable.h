#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace ferrow {

// One language's "Localizable" strings table, shipped as a resource of the program
// (":/localization/<language>.json", a JSON object from key to text). A text that counts
// something may instead be an object of its plural forms, keyed by the CLDR categories the
// language tells apart ("one", "other", …); "other" is the form for every count the language
// has no form of its own for.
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

    // Plural forms: category -> text.
    using PluralForms = QHash<QString, QString>;

    LocalizedStringTable(QString language, QHash<QString, QString> texts, QHash<QString, PluralForms> plurals = {});

    const QString &language() const { return m_language; }
    // The text of `key` (of plural forms, the "other" form); the key itself when the table has
    // no entry for it.
    QString text(const QString &key) const;
    // The text of `key` for `count` things: the form of the count's plural category in this
    // language, else the "other" form; a key without plural forms gives its one text.
    QString text(const QString &key, qint64 count) const;
    // Every text of `key`: its one text or each of its plural forms.
    QStringList variants(const QString &key) const;
    bool contains(const QString &key) const { return m_texts.contains(key) || m_plurals.contains(key); }
    QStringList keys() const { return m_texts.keys() + m_plurals.keys(); }

    // The CLDR plural category of a whole count in `language`: "one" or "other" (languages such
    // as Japanese have "other" only).
    static QString pluralCategory(const QString &language, qint64 count);

private:
    QString m_language;
    QHash<QString, QString> m_texts;
    QHash<QString, PluralForms> m_plurals;
};

} // namespace ferrow
