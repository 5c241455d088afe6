#include "browsing/project/ProjectsRepository.h"

namespace ferrow {

QString ProjectsRepository::searchForm(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C).toLower();
}

void ProjectsRepository::setVolumes(const std::vector<MCSVolume> &volumes)
{
    m_volumes.clear();
    m_volumes.reserve(volumes.size());
    m_searchNames.clear();
    m_searchNames.reserve(volumes.size());
    for (const MCSVolume &volume : volumes) {
        m_volumes.push_back(std::make_shared<const MCSVolume>(volume));
        m_searchNames.push_back(searchForm(volume.displayName().value_or(QString())));
    }
    applyFilter();
}

void ProjectsRepository::setFilterString(const QString &filterString)
{
    m_filterString = filterString;
    applyFilter();
}

void ProjectsRepository::applyFilter()
{
    if (m_filterString.isEmpty()) {
        m_filtered = m_volumes;
        return;
    }
    const QString wanted = searchForm(m_filterString);
    std::vector<VolumePtr> kept;
    for (size_t i = 0; i < m_volumes.size(); ++i) {
        if (m_searchNames[i].contains(wanted))
            kept.push_back(m_volumes[i]);
    }
    m_filtered = std::move(kept);
}

} // namespace ferrow
