#pragma once

#include <QCache>
#include <QImage>
#include <QObject>
#include <QString>

#include <memory>
#include <mutex>

class MCSUsersManager;

namespace ferrow {

// The program's shared cache of decoded pictures (item thumbnails, member avatars, group icons)
// under text keys such as "thumb_<id>_50", "thumb_<md5>", "user_<id>" and "group_<id>".
//
// Two levels: memory, bounded by the images' byte size and emptied least recently used first,
// and a folder on disk (one PNG per key, named after the key's digest so that no key can name a
// path). A disk hit is kept in memory again. Pictures belong to the signed-in account: the cache
// is emptied at launch and whenever the account changes (observeAccountChanges()).
//
// Thread-safe: thumbnail workers store while the windows read on the main thread.
class SharedImageCache
{
public:
    static constexpr qint64 DefaultMemoryLimit = 64 * 1024 * 1024;

    explicit SharedImageCache(QString diskDirectory, qint64 memoryLimit = DefaultMemoryLimit);
    ~SharedImageCache();
    SharedImageCache(const SharedImageCache &) = delete;
    SharedImageCache &operator=(const SharedImageCache &) = delete;

    // The process's cache, in "<caches>/FerrowOSX/SharedImageCache" unless another was installed.
    static std::shared_ptr<SharedImageCache> shared();
    // Tests install a cache of their own; none restores the default on next use.
    static void setShared(std::shared_ptr<SharedImageCache> cache);

    // Memory first, then disk; a null image when the key has none.
    QImage imageForKey(const QString &key);
    // Memory only: never touches the disk, so it is cheap enough for painting.
    QImage imageFromMemoryForKey(const QString &key) const;
    // Keeps the image in memory and writes it to disk (atomically: a reader never sees half a
    // file). A null image or an empty key stores nothing.
    void storeImage(const QImage &image, const QString &key);
    void removeImageForKey(const QString &key);
    // Empties memory and disk.
    void removeAllObjects();

    // Bytes of the images held in memory, and the bound they stay under.
    qint64 memoryCost() const;
    qint64 memoryLimit() const { return m_memoryLimit; }
    QString diskDirectory() const { return m_diskDirectory; }
    // The file that holds a key's picture on disk (it may not exist).
    QString diskPathForKey(const QString &key) const;

    // Empties `cache` whenever the signed-in account changes. Main thread; the observation
    // ends with `context` (or the manager).
    static void emptyOnAccountChanges(const std::shared_ptr<SharedImageCache> &cache, MCSUsersManager *manager,
                                      QObject *context);

private:
    void keepInMemoryLocked(const QImage &image, const QString &key);

    const QString m_diskDirectory;
    const qint64 m_memoryLimit;
    mutable std::mutex m_mutex;
    // QCache counts cost in its own units; we use bytes.
    mutable QCache<QString, QImage> m_memory;
};

} // namespace ferrow
