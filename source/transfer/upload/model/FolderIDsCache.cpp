#include "FolderIDsCache.h"

#include "core/Log.h"

#include <QThread>

#include <algorithm>

namespace ferrow {

namespace {

// Serialises the operations and leaves the lock trail in the debug log.
class Locked
{
public:
    explicit Locked(std::recursive_mutex &mutex)
        : m_mutex(mutex)
    {
        LOG_DEBUG(QStringLiteral("🔐 lock %1").arg(quintptr(QThread::currentThreadId())));
        m_mutex.lock();
    }
    ~Locked()
    {
        LOG_DEBUG(QStringLiteral("🔓 unlock %1").arg(quintptr(QThread::currentThreadId())));
        m_mutex.unlock();
    }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    std::recursive_mutex &m_mutex;
};

} // namespace

bool FolderIDsCache::pathLess(const QString &a, const QString &b)
{
    // Code units would put U+E000...U+FFFF after the surrogates of higher planes; scalar values
    // keep the order of the characters themselves.
    const QList<uint> left = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> right = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

QStringList FolderIDsCache::paths() const
{
    Locked lock(m_mutex);
    QStringList keys = m_folderIDs.keys();
    std::sort(keys.begin(), keys.end(), pathLess);
    return keys;
}

std::optional<QString> FolderIDsCache::get(const QString &path) const
{
    Locked lock(m_mutex);
    const auto it = m_folderIDs.constFind(path);
    if (it == m_folderIDs.constEnd())
        return std::nullopt;
    return *it;
}

void FolderIDsCache::set(const QString &path, const QString &folderID)
{
    Locked lock(m_mutex);
    m_folderIDs.insert(path, folderID);
}

void FolderIDsCache::reset()
{
    Locked lock(m_mutex);
    m_folderIDs.clear();
}

} // namespace ferrow
