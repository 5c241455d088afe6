#include "downloader/model/job/MakeLocalDirectoryJob.h"

#include "support/localization/L10n.h"

#include "core/ConfinedDirectory.h"
#include "core/Log.h"

#include <QDir>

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
    LOG_DEBUG(QStringLiteral("[MakeLocalDirectoryJob] cancel(needsResume: %1)").arg(needsResume ? QStringLiteral("true") : QStringLiteral("false")));
}

void MakeLocalDirectoryJob::resume()
{
    LOG_DEBUG(QStringLiteral("[MakeLocalDirectoryJob] resume()"));
    const auto folder = ConfinedDirectory::open(m_root, m_components, ConfinedDirectory::Create);
    if (!folder.isOpen()) {
        LOG_ERROR(QStringLiteral("[MakeLocalDirectoryJob] %1").arg(folder.error()->debugDescription()));
        setError(folder.error()->withUserInfo(Error::LocalizedDescriptionKey,
                                              L10n::downloadErrorCannotMakeFolder(m_components.join(QLatin1Char('/')))));
    }
    setState(DownloadJobState::completed);
}

} // namespace ferrow
