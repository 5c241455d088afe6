/*
 * Reads one language's JSON strings into two hashes, plain texts and plural forms, and answers
 * lookups from them. main() picks a language from the system's list and goes through load() to
 * loadFile(), which parses the file and sorts its entries. No method changes a table once it is
 * built, so lookups are plain reads. They try the plural hash before the plain one and end at the
 * key itself, so an unknown key shows as its own name.
 */
#include "LocalizedStringTable.h"

#include "core/Log.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

FERROW_LOG_TAG("LocalizedStringTable");

// The tables live in a static library: its resources are only linked in when something
// refers to them, which Q_INIT_RESOURCE does (and it must stand outside any namespace).
static void initLocalizationResources()
{
    Q_INIT_RESOURCE(Localization);
}

namespace ferrow {

const LocalizedStringTable &LocalizedStringTable::main()
{
    // The lambda runs once, on the first call, and later calls return the same object. qFatal()
    // ends the program, so the dereference below it is reached only with a loaded table.
    static const LocalizedStringTable table = [] {
        const QString language = preferredLanguage(QLocale::system().uiLanguages());
        auto loaded = load(language);
        if (!loaded)
            qFatal("[LocalizedStringTable] The strings table of \"%s\" is missing from the program.",
                   qPrintable(language));
        return std::move(*loaded);
    }();
    return table;
}

QStringList LocalizedStringTable::availableLanguages()
{
    return {QStringLiteral("en"), QStringLiteral("ja")};
}

QString LocalizedStringTable::preferredLanguage(const QStringList &uiLanguages)
{
    const QStringList available = availableLanguages();
    // The user's order decides, not the order of the available list: {"fr-FR", "ja-JP"} skips "fr"
    // and gives "ja". An empty list or one without a match falls through to "en".
    for (const QString &name : uiLanguages) {
        // "ja-JP", "ja_JP.UTF-8" and "ja" all name Japanese.
        QString code = name.section(QLatin1Char('.'), 0, 0);
        code = code.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
        if (available.contains(code))
            return code;
    }
    return available.first();
}

std::optional<LocalizedStringTable> LocalizedStringTable::load(const QString &language)
{
    // The comma operator makes a bool out of the void call, so the static's initializer runs it
    // once, before the first resource path is opened.
    static const bool resourcesReady = (initLocalizationResources(), true);
    Q_UNUSED(resourcesReady);

    return loadFile(language, QStringLiteral(":/localization/%1.json").arg(language));
}

std::optional<LocalizedStringTable> LocalizedStringTable::loadFile(const QString &language, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        TLOG_ERROR(QStringLiteral("Unreadable strings table: ") + language);
        return std::nullopt;
    }
    QHash<QString, QString> texts;
    QHash<QString, PluralForms> plurals;
    const QJsonObject object = document.object();
    // JSON keys are unique within an object, so a key lands in one hash at most. Values that are
    // neither string nor object are skipped, and a rejected plural entry does not stop the rest
    // from loading.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isString()) {
            texts.insert(it.key(), it.value().toString());
            continue;
        }
        if (!it.value().isObject())
            continue;
        PluralForms forms;
        const QJsonObject variants = it.value().toObject();
        for (auto form = variants.begin(); form != variants.end(); ++form) {
            if (form.value().isString())
                forms.insert(form.key(), form.value().toString());
        }
        // Without the form for every other count the entry cannot answer every count.
        if (forms.contains(QStringLiteral("other")))
            plurals.insert(it.key(), std::move(forms));
        else
            TLOG_ERROR(QStringLiteral("%1: \"%2\" has no \"other\" form").arg(language, it.key()));
    }
    return LocalizedStringTable(language, std::move(texts), std::move(plurals));
}

LocalizedStringTable::LocalizedStringTable(QString language, QHash<QString, QString> texts, QHash<QString, PluralForms> plurals)
    : m_language(std::move(language))
    , m_texts(std::move(texts))
    , m_plurals(std::move(plurals))
{
}

QString LocalizedStringTable::text(const QString &key) const
{
    // loadFile() lets in only entries with an "other" form. A caller of the public constructor has
    // to keep the same rule, or value() gives an empty string here.
    if (const auto plural = m_plurals.constFind(key); plural != m_plurals.constEnd())
        return plural->value(QStringLiteral("other"));
    const auto it = m_texts.constFind(key);
    return it == m_texts.constEnd() ? key : *it;
}

QString LocalizedStringTable::text(const QString &key, qint64 count) const
{
    const auto plural = m_plurals.constFind(key);
    if (plural == m_plurals.constEnd())
        return text(key);
    // In "en" a count of 1 looks up "one" and 5 looks up "other"; an entry without "one" answers 1
    // with "other" too. The count only selects the form and is not inserted into it.
    const auto form = plural->constFind(pluralCategory(m_language, count));
    return form != plural->constEnd() ? *form : plural->value(QStringLiteral("other"));
}

QStringList LocalizedStringTable::variants(const QString &key) const
{
    // The order of the forms is that of a QHash, so callers must not rely on it.
    if (const auto plural = m_plurals.constFind(key); plural != m_plurals.constEnd())
        return plural->values();
    return {text(key)};
}

QString LocalizedStringTable::pluralCategory(const QString &language, qint64 count)
{
    // Languages that do not inflect for number.
    static const QStringList oneFormOnly = {QStringLiteral("ja"), QStringLiteral("zh"), QStringLiteral("ko")};
    // Region suffixes are cut off, so "ja_JP" counts as "ja". The comparison is case-sensitive and
    // expects a lower-case code, as preferredLanguage() returns.
    if (oneFormOnly.contains(language.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0)))
        return QStringLiteral("other");
    return count == 1 ? QStringLiteral("one") : QStringLiteral("other");
}

} // namespace ferrow
