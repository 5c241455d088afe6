/*
 * Looks up the mount's notice texts in one cached table, which mountText() loads at first use and
 * replaces when the wanted language differs, all under tableMutex.
 */
#include "MountStrings.h"

#include "support/localization/LocalizedStringTable.h"

#include <QLocale>

#include <mutex>
#include <optional>

// Q_INIT_RESOURCE must stand outside any namespace.
static void initResources()
{
    Q_INIT_RESOURCE(MountStrings);
}

namespace ferrow::provider {

namespace {

std::mutex tableMutex;
std::optional<LocalizedStringTable> table;

QString wantedLanguage()
{
    return QLocale().uiLanguages().value(0).startsWith(QLatin1String("ja")) ? QStringLiteral("ja") : QStringLiteral("en");
}

} // namespace

QString mountText(const QString &key)
{
    const QString language = wantedLanguage();
    std::lock_guard lock(tableMutex);
    // While no table is loaded, each call tries again and the key itself is returned meanwhile.
    if (!table || table->language() != language) {
        initResources();
        table = LocalizedStringTable::loadFile(language, QStringLiteral(":/file-provider/%1.json").arg(language));
    }
    return table ? table->text(key) : key;
}

} // namespace ferrow::provider
