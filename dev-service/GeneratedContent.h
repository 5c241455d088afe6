#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>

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
//
// Large files of fixed pseudo-random bytes (for trying large-file transfers) come from
// "generated_files": [{id, name, parent, size, seed}]. Their content is made on disk once, the
// first time it is needed, and kept in the data folder across runs.
namespace GeneratedContent {

// Adds the recipes' folders and files to the store's items.
void addTo(ContentStore &store, const QJsonArray &recipes);
// A data document adding a folder of `count` bulk files to the first demo user's own folder.
QJsonObject bulkDocument(int count);
// The content of a generated file: `size` bytes of lines naming `id`.
QByteArray bytes(const QString &id, qint64 size);

// The demo's large file, "Survey footage.mov" (id "120") in the first demo user's own folder:
// `size` bytes, 256 MiB unless given. The program's demo has it; tests add a smaller one.
QJsonObject largeFileDocument(qint64 size = 256 * 1024 * 1024);
// Adds the "generated_files" recipes to the store's items.
void addLargeFiles(ContentStore &store, const QJsonArray &recipes);
// Writes `size` pseudo-random bytes from `seed` to `path`, a piece at a time, through a
// temporary file renamed into place, so that a file at `path` is always whole. Stops early,
// leaving nothing, when `cancelled` says so; false then and on a write error.
bool writeRandomFile(const QString &path, qint64 size, quint64 seed, const std::function<bool()> &cancelled = {});

} // namespace GeneratedContent

} // namespace ferrow::dev
