/*
 * Keeps a most-recent-first list of volumes in memory and writes it through a backend. The list is
 * loaded on the first call of volumes(); add() and removeAll() change it and save it at once,
 * while setVolumes() leaves the store alone. The user-defaults backend stores the list as one
 * archived value and reads anything unusable as an empty history.
 */
#include "project/VolumeHistory.h"

#include "core/Log.h"
#include "core/UserDefaults.h"

#include <algorithm>

FERROW_LOG_TAG("VolumeHistory");

namespace ferrow {

const QString VolumeHistory::UserDefaultsBackend::Key = QStringLiteral("VolumeHistoryKey");

VolumeHistory::UserDefaultsBackend::UserDefaultsBackend(UserDefaults &userDefaults)
    : m_userDefaults(userDefaults)
{
}

void VolumeHistory::UserDefaultsBackend::save(const std::vector<MCSVolume> &volumes)
{
    m_userDefaults.setValue(Key, MCSVolume::archiveVolumes(volumes));
    m_userDefaults.synchronize();
}

std::vector<MCSVolume> VolumeHistory::UserDefaultsBackend::load()
{
    // Read back from the store the history is saved to, so a history kept anywhere but the
    // standard defaults still comes back.
    const QVariant stored = m_userDefaults.objectForKey(Key);
    if (!stored.isValid())
        return {};
    if (stored.typeId() != QMetaType::QByteArray) {
        TLOG_WARN(QStringLiteral("stored history is not data; starting empty"));
        return {};
    }
    std::optional<std::vector<MCSVolume>> volumes = MCSVolume::unarchiveVolumes(stored.toByteArray());
    if (!volumes) {
        TLOG_WARN(QStringLiteral("stored history is unreadable; starting empty"));
        return {};
    }
    return std::move(*volumes);
}

VolumeHistory::VolumeHistory(int maxCount, std::shared_ptr<VolumeHistoryBackend> backend)
    : m_maxCount(std::max(0, maxCount))
    , m_backend(std::move(backend))
{
    // Tests the member, since the parameter has already been moved from. qFatal ends the program,
    // so the other methods use the backend without a check.
    if (!m_backend)
        qFatal("[VolumeHistory] a history needs a backend");
}

const std::vector<MCSVolume> &VolumeHistory::volumes()
{
    // An unset optional means "not loaded yet"; a loaded but empty list is set and is not read
    // again.
    if (!m_volumes)
        m_volumes = m_backend->load();
    return *m_volumes;
}

void VolumeHistory::setVolumes(std::vector<MCSVolume> volumes)
{
    m_volumes = std::move(volumes);
}

void VolumeHistory::add(const MCSVolume &volume)
{
    // Works on a copy, so `volume` may be a reference into volumes() itself: the old list stays
    // intact until the new one is complete.
    std::vector<MCSVolume> list = volumes();
    list.erase(std::remove(list.begin(), list.end(), volume), list.end());
    // With a limit of 2 and the list [A, B], adding C gives [C, A], and adding B gives [B, A].
    // With a limit of 0 the new entry is cut off again.
    list.insert(list.begin(), volume);
    if (list.size() > size_t(m_maxCount))
        list.resize(size_t(m_maxCount));
    m_volumes = std::move(list);
    m_backend->save(*m_volumes);
}

void VolumeHistory::removeAll()
{
    // Set to an empty list rather than reset, so the next volumes() does not load from the backend
    // again.
    m_volumes = std::vector<MCSVolume>();
    m_backend->save(*m_volumes);
}

} // namespace ferrow
