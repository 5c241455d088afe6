/*
 * Wraps the making of one local folder as a job that finishes within resume(). The name list goes
 * to ConfinedDirectory as separate components and is joined with slashes just for the URL and the
 * error text.
 */
#include "downloader/model/job/MakeLocalDirectoryJob.h"

#include "support/localization/L10n.h"

#include "core/ConfinedDirectory.h"
#include "core/Log.h"

#include <QDir>

FERROW_LOG_TAG("MakeLocalDirectoryJob");

namespace ferrow {

std::shared_ptr<MakeLocalDirectoryJob> MakeLocalDirectoryJob::create(const QString &root, const QStringList &components)
{
    return std::shared_ptr<MakeLocalDirectoryJob>(new MakeLocalDirectoryJob(root, components));
}

MakeLocalDirectoryJob::MakeLocalDirectoryJob(const QString &root, const QStringList &components)
    : DownloadJob(QString(), QString())
    , m_root(root)
    , m_components(components)
    , m_url(QUrl::fromLocalFile(QDir(root).filePath(components.join(QLatin1Char('/'))) + QLatin1Char('/')))
{
}

void MakeLocalDirectoryJob::cancel(bool needsResume)
{
    TLOG_DEBUG(QStringLiteral("cancel(needsResume: %1)").arg(needsResume ? QStringLiteral("true") : QStringLiteral("false")));
}

void MakeLocalDirectoryJob::resume()
{
    TLOG_DEBUG(QStringLiteral("resume()"));
    const auto folder = ConfinedDirectory::open(m_root, m_components, ConfinedDirectory::Create);
    if (!folder.isOpen()) {
        TLOG_ERROR(QStringLiteral("%1").arg(folder.error()->debugDescription()));
        setError(folder.error()->withUserInfo(Error::LocalizedDescriptionKey,
                                              L10n::downloadErrorCannotMakeFolder(m_components.join(QLatin1Char('/')))));
    }
    // Reached after a failure too, so completed alone does not mean the folder exists. The error
    // is stored before the state changes.
    setState(DownloadJobState::completed);
}

} // namespace ferrow
