#include "LocalizedStringTable.h"

#include "core/Log.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

// The tables live in a static library: its resources are only linked in when something
// refers to them, which Q_INIT_RESOURCE does (and it must stand outside any namespace).
static void initLocalizationResources()
{
    Q_INIT_RESOURCE(Localization);
}

namespace ferrow {

const LocalizedStringTable &LocalizedStringTable::main()
{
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
        LOG_ERROR(QStringLiteral("[LocalizedStringTable] Unreadable strings table: ") + language);
        return std::nullopt;
    }
    QHash<QString, QString> texts;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isString())
            texts.insert(it.key(), it.value().toString());
    }
    return LocalizedStringTable(language, std::move(texts));
}

LocalizedStringTable::LocalizedStringTable(QString language, QHash<QString, QString> texts)
    : m_language(std::move(language))
    , m_texts(std::move(texts))
{
}

QString LocalizedStringTable::text(const QString &key) const
{
    const auto it = m_texts.constFind(key);
    return it == m_texts.constEnd() ? key : *it;
}

} // namespace ferrow
