/*
 * Turns recipes from data documents into items of a ContentStore and produces the bytes behind
 * them. addTo() and addLargeFiles() insert records and sizes without making content, so a recipe
 * for thousands of files takes no disk space at that point. The bytes come from bytes() and
 * writeRandomFile(), whose output depends on their arguments alone, so the same content can be
 * made again at any time. bulkDocument() and largeFileDocument() build documents in the form that
 * the two adding functions read. Counts and sizes from a recipe are clamped before use.
 */
#include "GeneratedContent.h"

#include "ContentStore.h"

#include <QDateTime>
#include <QJsonObject>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <vector>

namespace ferrow::dev {

namespace {

// The recipes are data: keep a mistyped one from filling the disk.
constexpr int MaximumFolders = 1000;
constexpr int MaximumFilesPerFolder = 10000;
// bytes() holds a whole content in memory while writeRandomFile() holds one piece, so the limit
// for large files can be much higher than this one.
constexpr qint64 MaximumFileSize = 64 * 1024 * 1024;
constexpr int MaximumBulkFiles = 1000000;
// The cast makes the product 64-bit: 8 * 1024 * 1024 * 1024 is 8589934592, too large for a 32-bit
// int.
constexpr qint64 MaximumLargeFileSize = qint64(8) * 1024 * 1024 * 1024;

// Bulk files: every name shares some of these words, so one search finds many.
void addBulkFiles(ContentStore &store, const QString &folderID, int count)
{
    static const char *const words[] = {"Report", "draft", "Budget", "plan", "PHOTO", "invoice", "Meeting", "design", "summary", "notes"};
    static const char *const extensions[] = {"txt", "pdf", "jpg", "csv", "md", "mp4", "xlsx"};
    const QDateTime start(QDate(2023, 1, 1), QTime(9, 0), Qt::UTC);
    for (int n = 1; n <= count; ++n) {
        // Padding to six digits keeps the ids in the order of n when sorted as text: "bulk-000002"
        // comes before "bulk-000010".
        const QString fileID = QStringLiteral("%1-%2").arg(folderID).arg(n, 6, 10, QLatin1Char('0'));
        // The first word changes with every file, the second after every ten, and the number keeps
        // the names unique within the folder. File 1 is "draft plan 1.pdf", file 10 is "Report
        // PHOTO 10.csv".
        const QString name = QStringLiteral("%1 %2 %3.%4")
                                 .arg(QLatin1String(words[n % 10]), QLatin1String(words[(n / 10 + 3) % 10]))
                                 .arg(n)
                                 .arg(QLatin1String(extensions[n % 7]));
        // A spread of sizes from a few bytes to a few megabytes, the same on every run.
        const qint64 size = (qint64(n) * 7919 % 4096) * ((n % 3) == 0 ? 1024 : 3) + 1;
        QJsonArray comments;
        // File 4 gets no comments and file 7 gets three, with ids 70, 71 and 72. With at most
        // three per file, n * 10 + c never repeats.
        for (int c = 0; c < n % 4; ++c) {
            comments.append(QJsonObject{{QStringLiteral("id"), n * 10 + c}, {QStringLiteral("login"), QStringLiteral("demo")},
                                        {QStringLiteral("message"), QStringLiteral("Comment %1 on %2").arg(c + 1).arg(name)},
                                        {QStringLiteral("created_at"), start.addSecs(qint64(n) * 3600 + c * 60).toString(Qt::ISODate)}});
        }
        ContentStore::Item file;
        // Modification times step by seven hours and start over after 5000 files, so file 5001 has
        // the same time as file 1.
        file.record = QJsonObject{{QStringLiteral("id"), fileID}, {QStringLiteral("type"), QStringLiteral("file")},
                                  {QStringLiteral("name"), name}, {QStringLiteral("parent"), folderID},
                                  {QStringLiteral("size"), size},
                                  {QStringLiteral("modified_at"), start.addSecs(qint64(n % 5000) * 7 * 3600).toString(Qt::ISODate)},
                                  {QStringLiteral("comments"), comments}};
        // The same value as in the record, so that the announced size and the content agree. For n
        // = 1 it is 3823 * 3 + 1 = 11470, for n = 3 it is 3277 * 1024 + 1 = 3355649; the added 1
        // keeps a file from being empty.
        file.generatedSize = size;
        store.items.insert(fileID, file);
    }
}

} // namespace

void GeneratedContent::addTo(ContentStore &store, const QJsonArray &recipes)
{
    for (const QJsonValue &value : recipes) {
        const QJsonObject recipe = value.toObject();
        const QString id = recipe.value(QStringLiteral("id")).toString();
        // A missing or non-numeric count reads as 0 and a negative one is raised to 0.
        const int folders = std::clamp(recipe.value(QStringLiteral("folders")).toInt(), 0, MaximumFolders);
        const int files = std::clamp(recipe.value(QStringLiteral("files_per_folder")).toInt(), 0, MaximumFilesPerFolder);
        const qint64 size = std::clamp<qint64>(recipe.value(QStringLiteral("file_size")).toInteger(), 0, MaximumFileSize);
        // The first holder of an id stays: a recipe whose id is already in the store is passed
        // over whole, without making its children.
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
        // The presence of "bulk_files" selects this form, even with a count of 0; "folders" and
        // "files_per_folder" are then ignored.
        if (recipe.contains(QStringLiteral("bulk_files"))) {
            addBulkFiles(store, id, std::clamp(recipe.value(QStringLiteral("bulk_files")).toInt(), 0, MaximumBulkFiles));
            continue;
        }
        for (int f = 1; f <= folders; ++f) {
            // Ids nest: recipe "a" gives folder "a-01" and file "a-01-001". The widths are
            // minimums, so folder 100 is "a-100".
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
    // Called once after the last insert rather than per item, since one recipe can add millions of
    // items.
    store.itemsChanged();
}

// The count goes in as given, because addTo() clamps it. The files get ids from "bulk-000001" on.
QJsonObject GeneratedContent::bulkDocument(int count)
{
    const QJsonObject recipe{{QStringLiteral("id"), QStringLiteral("bulk")}, {QStringLiteral("name"), QStringLiteral("Bulk")},
                             {QStringLiteral("parent"), QStringLiteral("100")}, {QStringLiteral("bulk_files"), count}};
    return QJsonObject{{QStringLiteral("generated_folders"), QJsonArray{recipe}}};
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

// The seed is fixed and writeRandomFile() draws one continuous sequence from a seed, so a smaller
// file made from it equals the beginning of a larger one.
QJsonObject GeneratedContent::largeFileDocument(qint64 size)
{
    const QJsonObject recipe{{QStringLiteral("id"), QStringLiteral("120")}, {QStringLiteral("name"), QStringLiteral("Survey footage.mov")},
                             {QStringLiteral("parent"), QStringLiteral("100")}, {QStringLiteral("size"), size},
                             {QStringLiteral("seed"), 20240501}};
    return QJsonObject{{QStringLiteral("generated_files"), QJsonArray{recipe}}};
}

void GeneratedContent::addLargeFiles(ContentStore &store, const QJsonArray &recipes)
{
    for (const QJsonValue &value : recipes) {
        const QJsonObject recipe = value.toObject();
        const QString id = recipe.value(QStringLiteral("id")).toString();
        const qint64 size = std::clamp<qint64>(recipe.value(QStringLiteral("size")).toInteger(), 0, MaximumLargeFileSize);
        if (id.isEmpty() || store.items.contains(id))
            continue;
        ContentStore::Item file;
        file.record = QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("type"), QStringLiteral("file")},
                                  {QStringLiteral("name"), recipe.value(QStringLiteral("name"))},
                                  {QStringLiteral("parent"), recipe.value(QStringLiteral("parent"))},
                                  {QStringLiteral("size"), size},
                                  {QStringLiteral("modified_at"),
                                   recipe.value(QStringLiteral("modified_at")).toString(QStringLiteral("2024-05-01T09:00:00+09:00"))}};
        file.generatedSize = size;
        // Defaults to 1, so that a recipe without a seed still describes fixed content.
        file.randomSeed = quint64(recipe.value(QStringLiteral("seed")).toInteger(1));
        store.items.insert(id, file);
    }
    store.itemsChanged();
}

bool GeneratedContent::writeRandomFile(const QString &path, qint64 size, quint64 seed, const std::function<bool()> &cancelled)
{
    // QSaveFile replaces `path` only in commit(). The early returns below leave without it, so the
    // temporary file is discarded and a file already at `path` stays as it was.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    // splitmix64: the same bytes for the same seed on every machine, at memory speed.
    quint64 state = seed;
    const auto next = [&state] {
        quint64 z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    };
    constexpr qint64 Piece = 4 * 1024 * 1024;
    std::vector<quint64> words(Piece / sizeof(quint64));
    for (qint64 written = 0; written < size;) {
        // Asked before each piece, so a cancel waits for one piece at most. An empty function
        // means that nothing can cancel.
        if (cancelled && cancelled()) {
            out.cancelWriting();
            return false;
        }
        // The fixed byte order gives the same file on big-endian machines. The buffer is filled
        // whole even for a shorter last piece: 10 MiB goes out as 4, 4 and 2 MiB, and the rest of
        // the third buffer is dropped.
        for (quint64 &word : words)
            word = qToLittleEndian(next());
        const qint64 length = std::min(Piece, size - written);
        if (out.write(reinterpret_cast<const char *>(words.data()), length) != length)
            return false;
        written += length;
    }
    // Flushing and renaming can still fail, so success is known only from this result. A size of 0
    // skips the loop and commits an empty file.
    return out.commit();
}

} // namespace ferrow::dev
