#include "volumes/LocalItemOpener.h"

#include "volumes/AFPMounter.h"
#include "volumes/LocalVolumeService.h"

#include "support/localization/L10n.h"

#include "core/Log.h"
#include "core/UrlOpener.h"

#include "model/MCSUsersManager.h"

FERROW_LOG_TAG("LocalItemOpener");

namespace ferrow {

QString LocalItemOpenerError::message() const
{
    switch (m_kind) {
    case Kind::needsToMountVolume:
        return L10n::localItemOpenerRetryAfterMounting(m_text);
    case Kind::fileNotFound:
        return L10n::localItemOpenerNotFound(m_text);
    case Kind::couldNotOpen:
        return L10n::localItemOpenerCouldNotOpen(m_text);
    case Kind::mountFailed: {
        const QString heading = L10n::mountAlertFailureMessage(m_text);
        return m_description.isEmpty() ? heading : heading + QLatin1Char('\n') + m_description;
    }
    }
    return QString();
}

LocalItemOpener::LocalItemOpener(MCSItem item)
    : m_item(std::move(item))
{
}

LocalItemOpener::LocalItemOpener(MCSItem item, AFPMounter &mounter, const LocalVolumeService &volumes,
                                 std::shared_ptr<UrlOpener> opener)
    : m_item(std::move(item))
    , m_mounter(&mounter)
    , m_volumes(&volumes)
    , m_opener(std::move(opener))
{
}

std::optional<LocalItemOpenerError> LocalItemOpener::open()
{
    return open(false);
}

std::optional<LocalItemOpenerError> LocalItemOpener::openParentFolder()
{
    return open(true);
}

std::optional<LocalItemOpenerError> LocalItemOpener::open(bool parentFolder)
{
    const LocalVolumeService &volumes = m_volumes ? *m_volumes : LocalVolumeService::shared();
    const std::optional<MCSUser> me = MCSUsersManager::sharedManager()->me();
    const auto volumePath = m_item.localVolumePath(me);
    if (volumePath && volumes.localPath(*volumePath, me)) {
        auto fullPath = m_item.localFullPath(me);
        if (fullPath && parentFolder)
            fullPath = fullPath->left(std::max<qsizetype>(fullPath->lastIndexOf(QLatin1Char('/')), 0));
        const auto local = fullPath ? volumes.localPath(*fullPath, me) : std::nullopt;
        if (!local) {
            const QString name = fullPath.value_or(m_item.displayName().value_or(QString()));
            TLOG_ERROR(QStringLiteral("Could not open file: ") + name);
            return LocalItemOpenerError(LocalItemOpenerError::Kind::couldNotOpen, name);
        }
        const auto opener = m_opener ? m_opener : UrlOpener::shared();
        if (!opener->open(QUrl::fromLocalFile(*local))) {
            TLOG_ERROR(QStringLiteral("Could not open file: ") + *fullPath);
            return LocalItemOpenerError(LocalItemOpenerError::Kind::couldNotOpen, *fullPath);
        }
        return std::nullopt;
    }

    // Not mounted: mount it with the current environment's relay port.
    const auto &settings = volumes.afpSettings();
    if (!settings) {
        TLOG_ERROR(QStringLiteral("no relay settings; the project cannot be mounted"));
        return std::nullopt;
    }
    const MCSVolume volume = m_item.volumeForSearchResult(me);
    const QString name = volume.homeVolume() || m_item.volumeType() == 0 ? L10n::projectLabelHomeFolder()
                                                                         : volume.nameWithoutPrefix().value_or(QString());
    AFPMounter &mounter = m_mounter ? *m_mounter : AFPMounter::shared();
    if (const auto error = mounter.mountVolume(volume, settings->securePort())) {
        TLOG_ERROR(QStringLiteral("could not mount the item's project: ") + mountErrorName(*error));
        return LocalItemOpenerError(LocalItemOpenerError::Kind::mountFailed, name, mounter.failureDescription(*error));
    }
    return LocalItemOpenerError(LocalItemOpenerError::Kind::needsToMountVolume, name);
}

} // namespace ferrow
