#pragma once

#include "model/MCSVolume.h"

#include <QString>

#include <memory>
#include <vector>

namespace ferrow {

// The projects of the last successful load and the ones the outline's filter keeps.
//
// The filter keeps, in list order, the volumes whose display name contains the filter text,
// compared in lower case and in Unicode composed form, so that canonically equivalent texts
// match (a filter typed with decomposed kana finds the precomposed name). Nothing is trimmed:
// white space counts. An empty filter keeps every volume. `filtered` is recomputed after every
// assignment of `volumes` or `filterString`, so a new load keeps the current filter applied.
//
// Main thread only.
class ProjectsRepository
{
public:
    // Volumes are shared, not copied, between the lists and the outline's rows.
    using VolumePtr = std::shared_ptr<const MCSVolume>;

    const std::vector<VolumePtr> &volumes() const { return m_volumes; }
    void setVolumes(const std::vector<MCSVolume> &volumes);
    const QString &filterString() const { return m_filterString; }
    void setFilterString(const QString &filterString);
    const std::vector<VolumePtr> &filtered() const { return m_filtered; }

    // The form both sides are compared in.
    static QString searchForm(const QString &text);

private:
    void applyFilter();

    std::vector<VolumePtr> m_volumes;
    // searchForm() of each volume's display name, made once per load rather than per keystroke.
    std::vector<QString> m_searchNames;
    QString m_filterString;
    std::vector<VolumePtr> m_filtered;
};

} // namespace ferrow
