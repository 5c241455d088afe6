#pragma once

#include <QString>
#include <QStringList>

namespace ferrow {

struct VORTAUploadState;

// Which files the upload list has rows for, in order. The rows are made again whenever the
// files change, also when one batch replaces another of the same length; a file's own changes
// only update its row.
class VORTAUploadTransportListModel
{
public:
    // True when the rows must be made again.
    bool update(const VORTAUploadState &state);
    const QStringList &contextIDs() const { return m_contextIDs; }

private:
    QStringList m_contextIDs;
};

} // namespace ferrow
