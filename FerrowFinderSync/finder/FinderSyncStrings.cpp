#include "finder/FinderSyncStrings.h"

#include "core/Log.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

FERROW_LOG_TAG("FinderSyncStrings");

// Resources of a static library are registered by name, outside any namespace.
static void initFinderSyncStrings()
{
    Q_INIT_RESOURCE(FinderSyncStrings);
}

namespace ferrow {

namespace {

QHash<QString, QString> load(const QString &language)
{
    initFinderSyncStrings();
    QFile file(QStringLiteral(":/finder-sync/%1.json").arg(language));
    QHash<QString, QString> table;
    if (!file.open(QIODevice::ReadOnly)) {
        TLOG_ERROR(QStringLiteral("no string table for ") + language);
        return table;
    }
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = object.begin(); it != object.end(); ++it)
        table.insert(it.key(), it.value().toString());
    return table;
}

} // namespace

FinderSyncStrings::FinderSyncStrings()
    : FinderSyncStrings(preferredLanguage(QLocale::system().uiLanguages()))
{
}

FinderSyncStrings::FinderSyncStrings(const QString &language)
    : m_language(language == QLatin1String("ja") ? language : QStringLiteral("en"))
    , m_table(load(m_language))
    , m_english(m_language == QLatin1String("en") ? m_table : load(QStringLiteral("en")))
{
}

QString FinderSyncStrings::preferredLanguage(const QStringList &uiLanguages)
{
    // "ja-JP", "ja_JP.UTF-8" and "ja" all name Japanese.
    if (!uiLanguages.isEmpty()) {
        const QString first = uiLanguages.first();
        if (first == QLatin1String("ja") || first.startsWith(QLatin1String("ja-")) || first.startsWith(QLatin1String("ja_")))
            return QStringLiteral("ja");
    }
    return QStringLiteral("en");
}

QString FinderSyncStrings::text(const QString &key) const
{
    if (const auto it = m_table.constFind(key); it != m_table.constEnd())
        return *it;
    return m_english.value(key);
}

} // namespace ferrow
