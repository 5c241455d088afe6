#include "browsing/thumbnails/SharedImageCache.h"

#include "browsing/thumbnails/StringMD5.h"

#include "model/MCSUsersManager.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/SecureFile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

#include <limits>

FERROW_LOG_TAG("SharedImageCache");

namespace ferrow {

namespace {

std::mutex sharedMutex;
std::shared_ptr<SharedImageCache> sharedCache;

qsizetype costOf(const QImage &image)
{
    // At least one unit, so that even an empty picture counts against the bound.
    return std::max<qsizetype>(1, image.sizeInBytes());
}

} // namespace

SharedImageCache::SharedImageCache(QString diskDirectory, qint64 memoryLimit)
    : m_diskDirectory(std::move(diskDirectory))
    , m_memoryLimit(memoryLimit)
{
    m_memory.setMaxCost(qsizetype(std::min<qint64>(memoryLimit, std::numeric_limits<qsizetype>::max())));
}

SharedImageCache::~SharedImageCache() = default;

std::shared_ptr<SharedImageCache> SharedImageCache::shared()
{
    std::lock_guard lock(sharedMutex);
    if (!sharedCache)
        sharedCache = std::make_shared<SharedImageCache>(Paths::cachesDirectory(QStringLiteral("FerrowOSX"))
                                                   + QStringLiteral("/SharedImageCache"));
    return sharedCache;
}

void SharedImageCache::setShared(std::shared_ptr<SharedImageCache> cache)
{
    std::lock_guard lock(sharedMutex);
    sharedCache = std::move(cache);
}

QString SharedImageCache::diskPathForKey(const QString &key) const
{
    return m_diskDirectory + QLatin1Char('/') + stringMD5(key) + QStringLiteral(".png");
}

QImage SharedImageCache::imageFromMemoryForKey(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    const QImage *image = m_memory.object(key);
    return image ? *image : QImage();
}

QImage SharedImageCache::imageForKey(const QString &key)
{
    if (key.isEmpty())
        return {};
    {
        std::lock_guard lock(m_mutex);
        if (const QImage *image = m_memory.object(key))
            return *image;
    }
    QImage image;
    if (!image.load(diskPathForKey(key), "PNG"))
        return {};
    std::lock_guard lock(m_mutex);
    keepInMemoryLocked(image, key);
    return image;
}

void SharedImageCache::keepInMemoryLocked(const QImage &image, const QString &key)
{
    // QCache refuses (and deletes) an object dearer than the whole bound; such a picture is only
    // on disk.
    m_memory.insert(key, new QImage(image), costOf(image));
}

void SharedImageCache::storeImage(const QImage &image, const QString &key)
{
    if (image.isNull() || key.isEmpty())
        return;
    {
        std::lock_guard lock(m_mutex);
        keepInMemoryLocked(image, key);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        TLOG_WARN(QStringLiteral("could not encode the picture of ") + key);
        return;
    }
    if (const auto error = SecureFile::write(diskPathForKey(key), bytes))
        TLOG_WARN(QStringLiteral("could not write the picture of %1: %2").arg(key, error->debugDescription()));
}

void SharedImageCache::removeImageForKey(const QString &key)
{
    {
        std::lock_guard lock(m_mutex);
        m_memory.remove(key);
    }
    QFile::remove(diskPathForKey(key));
}

void SharedImageCache::removeAllObjects()
{
    {
        std::lock_guard lock(m_mutex);
        m_memory.clear();
    }
    QDir directory(m_diskDirectory);
    if (directory.exists() && !directory.removeRecursively())
        TLOG_WARN(QStringLiteral("could not empty ") + m_diskDirectory);
}

qint64 SharedImageCache::memoryCost() const
{
    std::lock_guard lock(m_mutex);
    return m_memory.totalCost();
}

void SharedImageCache::emptyOnAccountChanges(const std::shared_ptr<SharedImageCache> &cache, MCSUsersManager *manager,
                                       QObject *context)
{
    QObject::connect(manager, &MCSUsersManager::accountChanged, context, [cache] {
        TLOG_INFO(QStringLiteral("the account changed; emptying the cache"));
        cache->removeAllObjects();
    });
}

} // namespace ferrow
