#pragma once

#include "downloader/model/job/DownloadJob.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace ferrow {

// A folder step of a folder download: makes a local folder, with the folders above it, below
// the download's destination. Made by the folder job's Running state; never in the list.
//
// resume() does the work at once, on the caller's thread: the folders are made one name at a
// time without following links (ConfinedDirectory), and one that is there already is used.
// The job then is completed; error() tells a folder that could not be made. pause() and
// cancel() do nothing: there is nothing to stop.
class MakeLocalDirectoryJob : public DownloadJob
{
    Q_OBJECT

public:
    // The folder `components` below `root`.
    static std::shared_ptr<MakeLocalDirectoryJob> create(const QString &root, const QStringList &components);

    // Where the folder lies.
    QUrl url() const { return m_url; }

    using DownloadJob::cancel;
    void resume() override;

protected:
    void cancel(bool needsResume) override;

private:
    MakeLocalDirectoryJob(const QString &root, const QStringList &components);

    const QString m_root;
    const QStringList m_components;
    const QUrl m_url;
};

} // namespace ferrow
