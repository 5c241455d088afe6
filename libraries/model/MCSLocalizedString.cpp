/*
 * Looks up user-visible texts by key and fills their placeholders. A lookup asks the installed
 * table if there is one and the built-in English table otherwise, so the two are not combined.
 * localizedFormat fetches its format through the same lookup and then replaces the placeholders
 * itself. The installed table is shared by the whole process, and a mutex guards both its
 * replacement and its reading.
 */
#include "model/MCSLocalizedString.h"

#include <QHash>

#include <mutex>

namespace {

std::mutex tableMutex;
MCSLocalizedString::Table installedTable;

std::optional<QString> builtInText(const QString &key)
{
    static const QHash<QString, QString> texts = {
        {QStringLiteral("project.label.home_folder"), QStringLiteral("My Folder")},
        {QStringLiteral("item_mail.download-limit.unlmited"), QStringLiteral("Unlimited")},
        {QStringLiteral("item_mail.download-limit.only-once"), QStringLiteral("Only once")},
        {QStringLiteral("item_mail.download-limit.lmited"), QStringLiteral("Limited")},
        {QStringLiteral("item_mail.label.subject_default"), QStringLiteral("Files for you")},
        {QStringLiteral("metadata.alert.property.invalid-char"),
         QStringLiteral("\"%@\" contains characters that cannot be used: %@")},
        {QStringLiteral("metadata.alert.property.invalid-length"),
         QStringLiteral("\"%@\" can be at most %@ characters long.")},
        {QStringLiteral("metadata.alert.property.invalid-length-digit"),
         QStringLiteral("\"%@\" can be at most %@ digits long.")},
    };
    const auto it = texts.constFind(key);
    if (it == texts.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace

QString MCSLocalizedString::localizedStringWithKey(const QString &key)
{
    Table table;
    {
        std::lock_guard lock(tableMutex);
        // Copies the function under the lock and calls it after release, so a table that itself
        // calls back into this class does not deadlock on the non-recursive mutex.
        table = installedTable;
    }
    const auto text = table ? table(key) : builtInText(key);
    return text.value_or(key);
}

QString MCSLocalizedString::localizedFormat(const QString &key, const QStringList &arguments)
{
    const QString format = localizedStringWithKey(key);
    QString result;
    qsizetype next = 0;
    // With "Title" and "40", the text "\"%@\" can be at most %@ characters long." becomes
    // "\"Title\" can be at most 40 characters long."; a "%" not followed by "@" is copied as it
    // stands.
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format.at(i) == QLatin1Char('%') && i + 1 < format.size() && format.at(i + 1) == QLatin1Char('@')) {
            if (next < arguments.size())
                result += arguments.at(next);
            // Counts the placeholder even when no argument is left: it then vanishes from the
            // result, while surplus arguments are ignored.
            ++next;
            ++i;
        } else {
            result += format.at(i);
        }
    }
    return result;
}

void MCSLocalizedString::setTable(Table table)
{
    std::lock_guard lock(tableMutex);
    installedTable = std::move(table);
}
