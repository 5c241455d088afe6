#include "volumes/AFPMounter.h"

#include "volumes/MCSStoneExecutor.h"

#include "support/authenticate/UserSecretInfo.h"
#include "support/localization/L10n.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/ProcessTable.h"
#include "core/UrlOpener.h"

#include "model/MCSUsersManager.h"
#include "model/StringNormalization.h"

#include <QPointer>
#include <QSysInfo>
#include <QVersionNumber>

#include <unistd.h>

FERROW_LOG_TAG("Mounter");

namespace ferrow {

namespace {

const QString ConstructContext = QStringLiteral("constructAFPURL(with:securePort:)");
// The address the relay listens on (RelayArguments), and the only one the mount may name.
const QString RelayAddress = QStringLiteral("127.0.0.1");

// The operating system's version as major.minor.patch (the kernel's).
QString systemVersionText()
{
    const QVersionNumber version = QVersionNumber::fromString(QSysInfo::kernelVersion());
    return QStringLiteral("%1.%2.%3").arg(version.majorVersion()).arg(version.minorVersion()).arg(version.microVersion());
}

} // namespace

QString mountErrorName(MountError error)
{
    switch (error) {
    case MountError::failedToLaunchStone:
        return QStringLiteral("failedToLaunchStone");
    case MountError::failedToPrepareAFPURL:
        return QStringLiteral("failedToPrepareAFPURL");
    case MountError::invalidCloudHome:
        return QStringLiteral("invalidCloudHome");
    case MountError::notAuthorized:
        return QStringLiteral("notAuthorized");
    }
    return QString();
}

std::optional<QString> AFPMountTarget::folderInShare() const
{
    return segments.size() > 1 ? std::optional(segments.at(1)) : std::nullopt;
}

QString AFPMountTarget::urlText() const
{
    QStringList encoded;
    for (const QString &segment : segments)
        encoded.append(QString::fromLatin1(QUrl::toPercentEncoding(segment)));
    const QString user = QString::fromLatin1(QUrl::toPercentEncoding(login, "!$&'()*+,;="));
    // One pass: the escaped parts carry "%" signs of their own.
    return QStringLiteral("afp://%1@%2:%3/%4").arg(user, RelayAddress, QString::number(securePort), encoded.join(QLatin1Char('/')));
}

GvfsMountDescriptor AFPMountTarget::mountSpec() const
{
    GvfsMountDescriptor descriptor;
    descriptor.type = QStringLiteral("afp-volume");
    descriptor.items.insert(QStringLiteral("host"), RelayAddress);
    descriptor.items.insert(QStringLiteral("port"), QString::number(securePort));
    descriptor.items.insert(QStringLiteral("user"), login);
    descriptor.items.insert(QStringLiteral("volume"), share());
    return descriptor;
}

AFPMounter::AFPMounter(QObject *parent)
    : AFPMounter(Dependencies{}, parent)
{
}

AFPMounter::AFPMounter(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
    , m_gvfs(m_dependencies.gvfs ? m_dependencies.gvfs : std::make_shared<GvfsMounter>())
{
}

AFPMounter::~AFPMounter() = default;

AFPMounter &AFPMounter::shared()
{
    static AFPMounter *mounter = new AFPMounter(); // kept for the whole run
    return *mounter;
}

MCSStoneExecutor &AFPMounter::relay() const
{
    return m_dependencies.relay ? *m_dependencies.relay : MCSStoneExecutor::sharedExecutor();
}

LocalVolumeService &AFPMounter::volumes() const
{
    return m_dependencies.volumes ? *m_dependencies.volumes : LocalVolumeService::shared();
}

std::optional<std::pair<QString, QString>> AFPMounter::credentials() const
{
    if (m_dependencies.credentials)
        return m_dependencies.credentials();
    const auto stored = UserSecretInfo::get();
    if (!stored)
        return std::nullopt;
    return std::pair(stored->login(), stored->password());
}

std::optional<MCSUser> AFPMounter::signedInUser() const
{
    return m_dependencies.signedInUser ? m_dependencies.signedInUser() : MCSUsersManager::sharedManager()->me();
}

bool AFPMounter::isForeignListener(int port) const
{
    const uint owner = m_dependencies.loopbackOwner.value_or(::getuid());
    return ProcessTable::loopbackListener(quint16(port), owner) == ProcessTable::LoopbackListener::foreign;
}

std::optional<MountError> AFPMounter::launchStone()
{
    MCSStoneExecutor &executor = relay();
    if (executor.isRunning()) {
        const quint16 port = executor.port();
        if (!isForeignListener(port))
            return std::nullopt;
        // A socket of another user has come to the relay's port (at another loopback address)
        // since the relay started. A relay that carries no volume starts again on a port of its
        // own; one that does keeps its volumes, and nothing more is mounted beside that socket.
        if (m_pending > 0 || !volumes().connectedVolumePaths().isEmpty()) {
            TLOG_ERROR(QStringLiteral("a socket of another user listens on the relay's port %1; nothing is mounted").arg(port));
            m_refusedPort = port;
            return MountError::failedToLaunchStone;
        }
        TLOG_INFO(QStringLiteral("launchStone() | a socket of another user listens on the relay's port %1").arg(port));
    } else {
        TLOG_INFO(QStringLiteral("launchStone() | stone is not running"));
    }
    if (!executor.execute())
        return MountError::failedToLaunchStone;
    return std::nullopt;
}

QString AFPMounter::failureDescription(MountError error) const
{
    switch (error) {
    case MountError::failedToLaunchStone:
        if (m_refusedPort)
            return L10n::mountAlertFailureRelayPortOfAnotherUser(QString::number(*m_refusedPort));
        return relay().launchFailureDescription();
    case MountError::notAuthorized:
        return L10n::mountAlertFailureNotAuthorized();
    case MountError::failedToPrepareAFPURL:
    case MountError::invalidCloudHome:
        return L10n::mountAlertFailureInvalidProject();
    }
    return QString();
}

Result<AFPMountTarget, MountError> AFPMounter::constructAFPURL(const MCSVolume &volume, int securePort) const
{
    const auto stored = credentials();
    const auto me = signedInUser();
    if (!stored || !me) {
        TLOG_ERROR(QStringLiteral("%1 | not authorized.").arg(ConstructContext));
        return MountError::notAuthorized;
    }
    QStringList parts;
    if (volume.isOwnVolumeWithUserID(me->identifier())) {
        if (!me->cloudHome()) {
            TLOG_ERROR(QStringLiteral("%1 | invalid user.cloudHome.").arg(ConstructContext));
            return MountError::invalidCloudHome;
        }
        parts << *me->cloudHome() << volume.nameWithoutPrefix().value_or(QString());
    } else {
        parts << volume.name().value_or(QString());
    }
    AFPMountTarget target;
    for (const QString &part : parts) {
        // A share or folder needs a name, and one that stays inside the volume.
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) {
            TLOG_ERROR(QStringLiteral("%1 | could not construct volume path.").arg(ConstructContext));
            return MountError::failedToPrepareAFPURL;
        }
        target.segments.append(convertToNFD(part));
    }
    target.login = me->login().value_or(QString());
    target.securePort = securePort;
    if (target.login.isEmpty() || securePort < 1 || securePort > 65535 || !QUrl(target.urlText(), QUrl::StrictMode).isValid()) {
        TLOG_ERROR(QStringLiteral("%1 | could not instantiate URL with urlString.").arg(ConstructContext));
        return MountError::failedToPrepareAFPURL;
    }
    return target;
}

std::optional<MountError> AFPMounter::mountVolume(const MCSVolume &volume, int securePort)
{
    LOG_DEBUG(QStringLiteral("Attempt to connect volume"));
    if (m_tracker)
        m_tracker(QStringLiteral("Attempt to connect volume"), {{QStringLiteral("ClientVersion"), systemVersionText()}});
    m_refusedPort.reset();
    if (const auto error = launchStone())
        return error;
    // The relay listens on a port of its own when another user holds the configured one.
    const std::optional<quint16> substitute = relay().substitutePort();
    if (substitute)
        volumes().acceptRelayPort(*substitute);
    const auto made = constructAFPURL(volume, substitute.value_or(securePort));
    if (!made)
        return made.error();
    const AFPMountTarget target = *made;
    const auto stored = credentials();
    if (!stored)
        return MountError::notAuthorized;
    if (isForeignListener(target.securePort)) {
        TLOG_ERROR(QStringLiteral("a socket of another user listens on port %1 of this machine; nothing is mounted")
                      .arg(target.securePort));
        m_refusedPort = target.securePort;
        return MountError::failedToLaunchStone;
    }

    TLOG_INFO(QStringLiteral("mounting %1").arg(target.urlText()));
    ++m_pending;
    QPointer<AFPMounter> self(this);
    m_gvfs->mount(target.mountSpec(), stored->second, m_dependencies.mountTimeout,
                  [self, volume, target](const std::optional<QString> &failure) {
                      if (self)
                          self->finishMount(volume, target, failure);
                  });
    return std::nullopt;
}

void AFPMounter::finishMount(const MCSVolume &volume, const AFPMountTarget &target, const std::optional<QString> &failure)
{
    --m_pending;
    if (failure) {
        TLOG_ERROR(QStringLiteral("could not mount %1: %2").arg(target.urlText(), *failure));
        Q_EMIT mountFailed(volume, *failure);
        return;
    }
    const auto mounted = volumes().volumeWithShare(target.share());
    if (!mounted) {
        TLOG_WARN(QStringLiteral("%1 is mounted, but its folder is not in %2")
                     .arg(target.urlText(), volumes().volumesPath()));
        return;
    }
    QString folder = mounted->path;
    if (const auto inShare = target.folderInShare(); inShare && Paths::isPlainFileName(*inShare))
        folder += QLatin1Char('/') + *inShare;
    TLOG_INFO(QStringLiteral("mounted %1").arg(folder));
    const auto opener = m_dependencies.opener ? m_dependencies.opener : UrlOpener::shared();
    if (!opener->open(QUrl::fromLocalFile(folder)))
        TLOG_WARN(QStringLiteral("the file manager could not be asked to open %1").arg(folder));
    Q_EMIT volumeMounted(folder, volume);
}

bool AFPMounter::unmountVolumes()
{
    TLOG_INFO(QStringLiteral("unmountVolumes()"));
    const QStringList paths = volumes().connectedVolumePaths();
    if (paths.isEmpty())
        return true;
    TLOG_DEBUG(QStringLiteral("unmountVolumes() | volumePaths: ") + paths.join(QStringLiteral(", ")));
    TLOG_INFO(QStringLiteral("unmountVolumes() | volumePaths count: %1").arg(paths.size()));
    for (const QString &path : paths) {
        const auto error = unmountVolume(path);
        if (!error)
            continue;
        const bool busy = *error == UnmountError::fileIsBusy;
        const QString message = busy ? L10n::finderAlertUnmountFailureBusyMessage() : L10n::finderAlertUnmountFailureMessage();
        const QString informative =
            busy ? L10n::finderAlertUnmountFailureBusyInformative() : L10n::finderAlertUnmountFailureInformative();
        if (m_alerts)
            m_alerts(message, informative);
        else
            TLOG_WARN(QStringLiteral("%1 %2").arg(message, informative));
        return false;
    }
    return true;
}

std::optional<UnmountError> AFPMounter::unmountVolume(const QString &path)
{
    Q_EMIT volumeWillUnmount(path);
    const GvfsMounter::UnmountOutcome outcome = m_gvfs->unmount(path, m_dependencies.unmountTimeout);
    if (outcome.unmounted) {
        Q_EMIT volumeUnmounted(path);
        return std::nullopt;
    }
    TLOG_ERROR(QStringLiteral("could not unmount %1: %2").arg(path, outcome.reason));
    return outcome.busy ? UnmountError::fileIsBusy : UnmountError::unknown;
}

} // namespace ferrow
