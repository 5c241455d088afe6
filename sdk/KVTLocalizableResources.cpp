/*
 * Finds the resource bundle and answers from its JSON files, keeping what it read in one
 * process-wide cache. Each public call takes the cache's mutex and looks the bundle up again, so a
 * bundle that appears later is noticed. The error codes and the string tables are read on first
 * use and stay until setBundlePath drops them.
 */
#include "KVTLocalizableResources.h"

#include "core/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QLocale>

#include <mutex>

namespace kvt {

namespace {

// The mutex guards the other three fields. It is not recursive, so code that holds it calls
// findBundle directly and not bundlePath(), which would lock it again.
struct Cache
{
    std::mutex mutex;
    QString explicitPath;
    std::optional<QJsonObject> errorCodes;
    QHash<QString, QJsonObject> tables;
};

Cache &cache()
{
    static Cache instance;
    return instance;
}

std::optional<QJsonObject> readObject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<QString> findBundle(const QString &explicitPath)
{
    QStringList candidates;
    // An explicit path is the only candidate: when it is no folder the answer is none, without
    // falling back to the resource or the installed folder.
    if (!explicitPath.isEmpty())
        candidates << explicitPath;
    else {
        candidates << QStringLiteral(":/Localizable-Resources");
        const QString installed = ferrow::Paths::dataFile(QStringLiteral("Localizable-Resources"));
        if (!installed.isEmpty())
            candidates << installed;
    }
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).isDir())
            return candidate;
    }
    return std::nullopt;
}

} // namespace

void KVTLocalizableResources::setBundlePath(const QString &path)
{
    Cache &c = cache();
    std::lock_guard lock(c.mutex);
    c.explicitPath = path;
    c.errorCodes.reset();
    c.tables.clear();
}

std::optional<QString> KVTLocalizableResources::bundlePath()
{
    Cache &c = cache();
    std::lock_guard lock(c.mutex);
    return findBundle(c.explicitPath);
}

std::optional<QJsonObject> KVTLocalizableResources::apiErrorCodes()
{
    Cache &c = cache();
    std::lock_guard lock(c.mutex);
    if (c.errorCodes)
        return c.errorCodes;
    const auto bundle = findBundle(c.explicitPath);
    if (!bundle)
        return std::nullopt;
    c.errorCodes = readObject(*bundle + QStringLiteral("/KVTAPIErrorCode.json"));
    return c.errorCodes;
}

std::optional<QString> KVTLocalizableResources::localizedString(const QString &key, const QString &table,
                                                                const QString &defaultValue)
{
    Cache &c = cache();
    std::lock_guard lock(c.mutex);
    const auto bundle = findBundle(c.explicitPath);
    if (!bundle)
        return std::nullopt;

    auto found = c.tables.find(table);
    if (found == c.tables.end()) {
        QStringList files;
        // With the languages "de-CH" and "en-US" and the table "Errors", the order is de-CH.lproj,
        // de.lproj, en-US.lproj, en.lproj, then Errors.json in the bundle itself.
        for (const QString &language : QLocale().uiLanguages()) {
            files << *bundle + QStringLiteral("/%1.lproj/%2.json").arg(language, table);
            const QString base = language.section(QLatin1Char('-'), 0, 0);
            if (base != language)
                files << *bundle + QStringLiteral("/%1.lproj/%2.json").arg(base, table);
            // The tables outside a language folder are English: a reader of English gets them
            // before a language he names after it, as the program's own texts do.
            if (base == QLatin1String("en"))
                break;
        }
        files << *bundle + QStringLiteral("/%1.json").arg(table);
        QJsonObject strings;
        // The first readable file supplies the whole table; a key it lacks is not searched for in
        // the later files.
        for (const QString &file : files) {
            if (auto object = readObject(file)) {
                strings = *object;
                break;
            }
        }
        // An empty table is kept too, so when no file could be read the files are not tried again
        // before setBundlePath.
        found = c.tables.insert(table, strings);
    }
    const QJsonValue value = found->value(key);
    if (value.isString())
        return value.toString();
    return defaultValue.isEmpty() ? key : defaultValue;
}

} // namespace kvt
