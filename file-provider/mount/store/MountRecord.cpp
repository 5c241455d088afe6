#include "mount/store/MountRecord.h"

#include "extension/FerrowItem.h"

#include "core/Log.h"

#include <QFile>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>
#include <vector>

FERROW_LOG_TAG("MountRecord");

namespace ferrow::provider::mount {

const QString MountRecord::FileName = QStringLiteral("Mount record");

namespace {

const QByteArray RecordHeader = "ferrow-mount-record 1";

QDateTime recordDate(const timespec &when)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(when.tv_sec) * 1000 + when.tv_nsec / 1000000, Qt::UTC);
}

QByteArray recordField(const QString &text)
{
    return QUrl::toPercentEncoding(text);
}

} // namespace

MountRecord::~MountRecord()
{
    close();
}

QString MountRecord::versionOf(const ItemPtr &item)
{
    if (!item)
        return {};
    const qint64 size = item->documentSize().value_or(0);
    if (!item->contentType().isFolder()) {
        // The service counts the contents it stored; a rename or move leaves the count.
        if (const auto *stored = dynamic_cast<const FerrowItem *>(item.get()); stored && stored->entry().contentVersion)
            return QStringLiteral("v%1:%2").arg(*stored->entry().contentVersion).arg(size);
    }
    const QByteArray version = item->itemVersion().contentVersion;
    if (version.isEmpty())
        return {};
    return QStringLiteral("d%1:%2").arg(QString::fromLatin1(version.toHex())).arg(size);
}

void MountRecord::open(const QString &path)
{
    close();
    std::lock_guard lock(m_mutex);
    m_path = path;
    m_closing = false;
    load();
    if (!m_path.isEmpty())
        m_saver = std::thread([this] { saveLoop(); });
}

void MountRecord::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_wake.notify_all();
    if (m_saver.joinable())
        m_saver.join();
}

MountRecord::Kept MountRecord::of(fuse_ino_t ino, const ItemPtr &item) const
{
    std::lock_guard lock(m_mutex);
    const auto made = m_new.find(ino);
    if (made != m_new.end())
        return made->second;
    if (!item)
        return {};
    const auto found = m_items.find(item->itemIdentifier().rawValue());
    if (found == m_items.end())
        return {};
    Kept kept;
    kept.mode = found->second.mode;
    if (!found->second.version.isEmpty() && found->second.version == versionOf(item))
        kept.modified = found->second.modified;
    return kept;
}

std::optional<QDateTime> MountRecord::modifiedOf(const ItemPtr &item) const
{
    if (!item)
        return std::nullopt;
    if (const auto kept = of(0, item).modified)
        return recordDate(*kept);
    return item->contentModificationDate();
}

MountRecord::Entry &MountRecord::entryOf(const ItemIdentifier &identifier)
{
    Entry &entry = m_items[identifier.rawValue()];
    entry.order = ++m_order;
    return entry;
}

// With m_mutex held.
bool MountRecord::setOnNew(fuse_ino_t ino, const ItemPtr &item, const std::function<void(Kept &)> &set)
{
    if (item && !m_new.contains(ino))
        return false;
    set(m_new[ino]);
    bound();
    return true;
}

void MountRecord::setModified(fuse_ino_t ino, const ItemPtr &item, const timespec &when)
{
    std::unique_lock lock(m_mutex);
    if (setOnNew(ino, item, [&when](Kept &kept) { kept.modified = when; }))
        return;
    const QString version = versionOf(item);
    if (version.isEmpty())
        return;
    Entry &entry = entryOf(item->itemIdentifier());
    entry.version = version;
    entry.modified = when;
    changed(lock);
}

void MountRecord::setMode(fuse_ino_t ino, const ItemPtr &item, mode_t mode)
{
    std::unique_lock lock(m_mutex);
    if (setOnNew(ino, item, [mode](Kept &kept) { kept.mode = mode; }))
        return;
    entryOf(item->itemIdentifier()).mode = mode;
    changed(lock);
}

void MountRecord::stored(fuse_ino_t ino, const ItemPtr &item)
{
    std::unique_lock lock(m_mutex);
    const auto made = m_new.find(ino);
    if (made == m_new.end())
        return;
    const Kept kept = made->second;
    m_new.erase(made);
    // The upload carried the time set to the millisecond: the record keeps the rest. A time the
    // upload did not carry was overtaken by a later write.
    const bool finer = kept.modified && kept.modified->tv_nsec % 1000000 != 0
        && item->contentModificationDate() == recordDate(*kept.modified);
    if (!kept.mode && !finer)
        return;
    Entry &entry = entryOf(item->itemIdentifier());
    if (kept.mode)
        entry.mode = kept.mode;
    if (finer) {
        entry.version = versionOf(item);
        entry.modified = *kept.modified;
    }
    changed(lock);
}

void MountRecord::replaced(const ItemPtr &replacement, const ItemPtr &replaced)
{
    std::unique_lock lock(m_mutex);
    const auto from = m_items.find(replacement->itemIdentifier().rawValue());
    const std::optional<mode_t> mode = from != m_items.end() ? from->second.mode : std::nullopt;
    if (from != m_items.end())
        m_items.erase(from);
    const auto to = m_items.find(replaced->itemIdentifier().rawValue());
    if (!mode && to == m_items.end())
        return;
    Entry &entry = entryOf(replaced->itemIdentifier());
    entry.mode = mode;
    entry.version.clear(); // the upload carried the time
    if (!entry.mode)
        m_items.erase(replaced->itemIdentifier().rawValue());
    changed(lock);
}

// With m_mutex held.
void MountRecord::changed(std::unique_lock<std::mutex> &lock)
{
    bound();
    m_dirty = true;
    lock.unlock();
    m_wake.notify_all();
    lock.lock();
}

void MountRecord::bound()
{
    if (m_items.size() <= size_t(MaxItems) && m_new.size() <= size_t(MaxItems))
        return;
    if (m_new.size() > size_t(MaxItems))
        m_new.clear(); // new files that never got stored: nothing of theirs is shown any more
    if (m_items.size() <= size_t(MaxItems))
        return;
    // Down to nine tenths at once, so that the next items set do not each scan the record.
    std::vector<quint64> orders;
    orders.reserve(m_items.size());
    for (const auto &[identifier, entry] : m_items)
        orders.push_back(entry.order);
    const size_t drop = m_items.size() - size_t(MaxItems) * 9 / 10;
    std::nth_element(orders.begin(), orders.begin() + qsizetype(drop - 1), orders.end());
    const quint64 oldest = orders[drop - 1];
    for (auto it = m_items.begin(); it != m_items.end();) {
        if (it->second.order <= oldest)
            it = m_items.erase(it);
        else
            ++it;
    }
}

QByteArray MountRecord::serialized() const
{
    std::vector<std::pair<QString, const Entry *>> items;
    items.reserve(m_items.size());
    for (const auto &[identifier, entry] : m_items)
        items.emplace_back(identifier, &entry);
    // Oldest set first: the order the record forgets them in, read back as it was.
    std::sort(items.begin(), items.end(), [](const auto &a, const auto &b) { return a.second->order < b.second->order; });
    QByteArray text = RecordHeader + '\n';
    for (const auto &[identifier, entry] : items) {
        text += recordField(identifier) + '\t' + recordField(entry->version) + '\t' + QByteArray::number(qint64(entry->modified.tv_sec)) + '\t'
            + QByteArray::number(qint64(entry->modified.tv_nsec)) + '\t'
            + (entry->mode ? QByteArray::number(uint(*entry->mode), 8) : QByteArray("-")) + '\n';
    }
    return text;
}

// With m_mutex held.
void MountRecord::load()
{
    m_items.clear();
    m_new.clear();
    m_order = 0;
    if (m_path.isEmpty())
        return;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // As much as the file holds, up to the bound: a read of the bound itself would take that much
    // memory at once, and its release leaves the C library keeping allocations of up to that
    // size on its heaps for good (its threshold for giving memory back follows the largest block
    // released).
    const qint64 most = qint64(MaxItems + 1) * 1024;
    const QList<QByteArray> lines = file.read(std::min(file.size(), most)).split('\n');
    if (lines.isEmpty() || lines.first() != RecordHeader) {
        TLOG_WARN(QStringLiteral("%1 is not a mount record: it is ignored").arg(m_path));
        return;
    }
    for (qsizetype n = 1; n < lines.size(); ++n) {
        const QList<QByteArray> fields = lines[n].split('\t');
        if (fields.size() != 5)
            continue; // the end, or a line that cannot be read
        bool secondsRead = false, nanosecondsRead = false, modeRead = true;
        Entry entry;
        const QString identifier = QUrl::fromPercentEncoding(fields[0]);
        entry.version = QUrl::fromPercentEncoding(fields[1]);
        entry.modified.tv_sec = time_t(fields[2].toLongLong(&secondsRead));
        entry.modified.tv_nsec = long(fields[3].toLong(&nanosecondsRead));
        if (fields[4] != "-")
            entry.mode = mode_t(fields[4].toUInt(&modeRead, 8));
        if (identifier.isEmpty() || !secondsRead || !nanosecondsRead || !modeRead || entry.modified.tv_nsec < 0
            || entry.modified.tv_nsec >= 1000000000 || (entry.mode && (*entry.mode & ~0777u)))
            continue;
        entry.order = ++m_order;
        m_items[identifier] = entry;
    }
    bound();
}

void MountRecord::saveLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_dirty || m_closing; });
        // What is set meanwhile goes with this write.
        if (!m_closing)
            m_wake.wait_for(lock, SaveAfter, [this] { return m_closing; });
        if (m_dirty) {
            m_dirty = false;
            const QByteArray text = serialized();
            const QString path = m_path;
            lock.unlock();
            QSaveFile file(path);
            const bool saved = file.open(QIODevice::WriteOnly) && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                && file.write(text) == text.size() && file.commit();
            // Tried again with the next change.
            if (!saved)
                TLOG_WARN(QStringLiteral("the mount record %1 could not be written: %2").arg(path, file.errorString()));
            lock.lock();
        }
        if (m_closing)
            return;
    }
}

} // namespace ferrow::provider::mount
