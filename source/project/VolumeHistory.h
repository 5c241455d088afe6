#pragma once

#include "project/VolumeHistoryBackend.h"

#include "model/MCSVolume.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace ferrow {

class UserDefaults;

// The projects the user opened most recently, newest first, at most `maxCount`, kept across
// runs. The application delegate owns one for the whole run; the project menu and the tray menu
// list it. Main thread only.
class VolumeHistory
{
public:
    static constexpr int DefaultMaxCount = 20;

    // The history as a keyed archive under "VolumeHistoryKey" of one user-defaults store.
    class UserDefaultsBackend : public VolumeHistoryBackend
    {
    public:
        static const QString Key; // "VolumeHistoryKey"

        explicit UserDefaultsBackend(UserDefaults &userDefaults);
        void save(const std::vector<MCSVolume> &volumes) override;
        std::vector<MCSVolume> load() override;

    private:
        UserDefaults &m_userDefaults;
    };

    VolumeHistory(int maxCount, std::shared_ptr<VolumeHistoryBackend> backend);

    int maxCount() const { return m_maxCount; }
    const std::shared_ptr<VolumeHistoryBackend> &backend() const { return m_backend; }

    // Read from the backend on first use; the list in memory is the truth afterwards.
    const std::vector<MCSVolume> &volumes();
    // Replaces the list in memory only.
    void setVolumes(std::vector<MCSVolume> volumes);

    // Puts `volume` first (equal volumes leave the list), keeps `maxCount` and saves.
    void add(const MCSVolume &volume);
    // Empties the list and saves the empty list (logout, the menus' clear item).
    void removeAll();

private:
    int m_maxCount;
    std::shared_ptr<VolumeHistoryBackend> m_backend;
    std::optional<std::vector<MCSVolume>> m_volumes;
};

} // namespace ferrow
