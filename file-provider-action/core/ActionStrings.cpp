/*
 * Serves the screen's texts from one table shared by the whole process, filled by setLanguage() or
 * else by the first text() call. A mutex covers both ways in, so loading and lookup don't overlap.
 */
#include "ActionStrings.h"

#include "support/localization/LocalizedStringTable.h"

#include <QLocale>

#include <mutex>
#include <optional>

// Q_INIT_RESOURCE must stand outside any namespace.
static void initResources()
{
    Q_INIT_RESOURCE(ActionStrings);
}

namespace ferrow::action {

namespace {

std::mutex tableMutex;
std::optional<LocalizedStringTable> table;

std::optional<LocalizedStringTable> load(const QString &language)
{
    initResources();
    // The match is exact: "ja-JP" would load English here, so text() reduces the locale's name to
    // "ja" first.
    const QString chosen = language == QLatin1String("ja") ? language : QStringLiteral("en");
    return LocalizedStringTable::loadFile(chosen, QStringLiteral(":/file-provider-action/%1.json").arg(chosen));
}

} // namespace

void ActionStrings::setLanguage(const QString &language)
{
    std::lock_guard lock(tableMutex);
    table = load(language);
}

QString ActionStrings::text(const QString &key)
{
    std::lock_guard lock(tableMutex);
    // After a failed load the table stays empty, so the next call tries again and the key itself
    // is returned.
    if (!table) {
        const QString first = QLocale().uiLanguages().value(0);
        table = load(first.startsWith(QLatin1String("ja")) ? QStringLiteral("ja") : QStringLiteral("en"));
    }
    return table ? table->text(key) : key;
}

} // namespace ferrow::action
