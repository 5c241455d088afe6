#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace ferrow::dev {

class ContentStore;

// Demo folders made from a recipe instead of files in the repository: many small files for
// trying folder downloads (and benchmarks of them). A data document lists them under
// "generated_folders":
//   [{id, name, parent | volume, folders, files_per_folder, file_size}]
// The folder `id` holds `folders` folders "Batch 01", "Batch 02"... (ids "<id>-01"...), each
// holding `files_per_folder` files "item-001.txt"... (ids "<id>-01-001"...) of `file_size`
// bytes. A file's content is text that names it, made on disk the first time it is read.
// A recipe with "bulk_files": N instead holds N files of its own for trying the item search on
// a large answer: names of a few shared words in different cases and extensions, sizes, dates a
// few hours apart and zero to three comments each.
namespace GeneratedContent {

// Adds the recipes' folders and files to the store's items.
void addTo(ContentStore &store, const QJsonArray &recipes);
// A data document adding a folder of `count` bulk files to the first demo user's own folder.
QJsonObject bulkDocument(int count);
// The content of a generated file: `size` bytes of lines naming `id`.
QByteArray bytes(const QString &id, qint64 size);

} // namespace GeneratedContent

} // namespace ferrow::dev
