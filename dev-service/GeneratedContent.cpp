#include "GeneratedContent.h"

#include "ContentStore.h"

#include <QJsonObject>

#include <algorithm>

namespace ferrow::dev {

namespace {

// The recipes are data: keep a mistyped one from filling the disk.
constexpr int MaximumFolders = 1000;
constexpr int MaximumFilesPerFolder = 10000;
constexpr qint64 MaximumFileSize = 64 * 1024 * 1024;

} // namespace

void GeneratedContent::addTo(ContentStore &store, const QJsonArray &recipes)
{
    for (const QJsonValue &value : recipes) {
        const QJsonObject recipe = value.toObject();
        const QString id = recipe.value(QStringLiteral("id")).toString();
        const int folders = std::clamp(recipe.value(QStringLiteral("folders")).toInt(), 0, MaximumFolders);
        const int files = std::clamp(recipe.value(QStringLiteral("files_per_folder")).toInt(), 0, MaximumFilesPerFolder);
        const qint64 size = std::clamp<qint64>(recipe.value(QStringLiteral("file_size")).toInteger(), 0, MaximumFileSize);
        if (id.isEmpty() || store.items.contains(id))
            continue;
        const QString modified = recipe.value(QStringLiteral("modified_at")).toString(QStringLiteral("2024-05-01T09:00:00+09:00"));

        ContentStore::Item top;
        top.record = QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("type"), QStringLiteral("folder")},
                                 {QStringLiteral("name"), recipe.value(QStringLiteral("name"))},
                                 {QStringLiteral("modified_at"), modified}};
        for (const char *key : {"parent", "volume", "home_of"}) {
            if (recipe.contains(QLatin1String(key)))
                top.record.insert(QLatin1String(key), recipe.value(QLatin1String(key)));
        }
        store.items.insert(id, top);
        for (int f = 1; f <= folders; ++f) {
            const QString folderID = QStringLiteral("%1-%2").arg(id).arg(f, 2, 10, QLatin1Char('0'));
            ContentStore::Item folder;
            folder.record = QJsonObject{{QStringLiteral("id"), folderID}, {QStringLiteral("type"), QStringLiteral("folder")},
                                        {QStringLiteral("name"), QStringLiteral("Batch %1").arg(f, 2, 10, QLatin1Char('0'))},
                                        {QStringLiteral("parent"), id}, {QStringLiteral("modified_at"), modified}};
            store.items.insert(folderID, folder);
            for (int n = 1; n <= files; ++n) {
                const QString fileID = QStringLiteral("%1-%2").arg(folderID).arg(n, 3, 10, QLatin1Char('0'));
                ContentStore::Item file;
                file.record = QJsonObject{{QStringLiteral("id"), fileID}, {QStringLiteral("type"), QStringLiteral("file")},
                                          {QStringLiteral("name"), QStringLiteral("item-%1.txt").arg(n, 3, 10, QLatin1Char('0'))},
                                          {QStringLiteral("parent"), folderID}, {QStringLiteral("size"), size},
                                          {QStringLiteral("modified_at"), modified}};
                file.generatedSize = size;
                store.items.insert(fileID, file);
            }
        }
    }
}

QByteArray GeneratedContent::bytes(const QString &id, qint64 size)
{
    QByteArray content;
    content.reserve(size);
    const QByteArray name = id.toUtf8();
    for (int line = 1; content.size() < size; ++line)
        content += "Generated demo content of item " + name + ", line " + QByteArray::number(line) + ".\n";
    content.truncate(size);
    return content;
}

} // namespace ferrow::dev
