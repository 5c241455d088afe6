#include "bridge/FinderSyncService.h"

#include "volumes/LocalVolumeService.h"

#include "core/Clock.h"
#include "core/Dispatch.h"
#include "core/Log.h"
#include "core/UserDefaults.h"

#include <QJsonDocument>
#include <QPointer>

FERROW_LOG_TAG("FinderSyncService");

namespace ferrow {

namespace {

constexpr std::chrono::milliseconds AppLaunchedDelay{2000};
// The event's description goes to the log; a message near the channel's size limit would
// make a line of a megabyte.
constexpr qsizetype DescriptionLimit = 2048;

QString describe(const QJsonValue &value)
{
    QString text;
    if (value.isObject())
        text = QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    else if (value.isArray())
        text = QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    else
        text = value.toVariant().toString();
    if (text.size() > DescriptionLimit)
        text = text.left(DescriptionLimit) + QStringLiteral("… (%1 characters)").arg(text.size());
    return text;
}

} // namespace

FinderSyncService::FinderSyncService(QObject *parent)
    : FinderSyncService(Dependencies{}, parent)
{
}

FinderSyncService::FinderSyncService(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
    , m_wormhole(FinderSyncChannel::ApplicationGroup, FinderSyncChannel::Directory, m_dependencies.center)
{
}

FinderSyncService::~FinderSyncService() = default;

FinderSyncService &FinderSyncService::shared()
{
    static FinderSyncService *service = new FinderSyncService(); // kept for the whole run
    return *service;
}

void FinderSyncService::pass(const QString &identifier, const QJsonValue &message)
{
    if (const auto error = m_wormhole.passMessage(identifier, message))
        TLOG_ERROR(QStringLiteral("cannot send \"%1\": %2").arg(identifier, error->localizedDescription()));
}

void FinderSyncService::setupWormhole()
{
    LocalVolumeService &volumes = m_dependencies.volumes ? *m_dependencies.volumes : LocalVolumeService::shared();
    passTargetURLs(volumes.connectedVolumeURLs());
    QPointer<FinderSyncService> self(this);
    m_wormhole.listenForMessageWithIdentifier(FinderSyncChannel::Selection, [self](const QJsonValue &message) {
        LOG_INFO(QStringLiteral("🔵 Received event from FinderSync"));
        if (self)
            self->receivedFinderEvent(message);
    });
}

void FinderSyncService::passTargetURLs(const QList<QUrl> &urls)
{
    pass(FinderSyncChannel::Target, FinderSyncChannel::targetMessage(urls));
}

void FinderSyncService::receivedFinderEvent(const QJsonValue &event)
{
    TLOG_INFO(QStringLiteral("receivedFinderEvent"));
    TLOG_INFO(QStringLiteral("event: ") + describe(event));
    const auto decoded = FinderSyncChannel::decodeSelection(event);
    if (!decoded) {
        TLOG_WARN(QStringLiteral("dropped a selection: ") + decoded.error());
        return;
    }
    const FinderSyncChannel::FinderSelection &selection = *decoded;
    const std::optional<QString> name = MCSFinderExtensionCommandName(selection.command);
    // Any process of the user can write the message: a number that is no command is its
    // mistake, not ours.
    if (!name) {
        TLOG_WARN(QStringLiteral("dropped a selection: unknown command %1").arg(selection.command));
        return;
    }
    TLOG_INFO(QStringLiteral("command ") + *name);
    TLOG_INFO(QStringLiteral("path: ") + selection.paths.front());
    const auto command = static_cast<MCSFinderExtensionCommand>(selection.command);
    dispatchTo(this, [this, command, paths = selection.paths] {
        if (const auto delegate = m_delegate.lock())
            delegate->finderSyncService(*this, command, paths);
        else
            TLOG_INFO(QStringLiteral("no delegate for the command"));
    });
}

QJsonObject FinderSyncService::settingsMessage(const MCSUser &user, const std::optional<MCSEnterprise> &enterprise)
{
    QJsonObject message = MCSFinderSyncSettings::forUser(user, enterprise).toJson();
    if (enterprise && enterprise->storageType().isEmpty())
        message.remove(QStringLiteral("storageType"));
    return message;
}

bool FinderSyncService::isUploadEnabled(const QJsonObject &settingsMessage, const std::optional<MCSEnterprise> &enterprise)
{
    const bool typeOne = enterprise && enterprise->ferrowType() && enterprise->ferrowType()->toLongLong() == 1;
    return settingsMessage.value(QStringLiteral("storageType")) == QJsonValue(MCSStorageTypeObject) && !typeOne;
}

void FinderSyncService::writeSharedFlags(bool vortaEnabled, bool uploadEnabled)
{
    UserDefaults *shared = UserDefaults::suite(FinderSyncChannel::DefaultsSuite);
    if (!shared) {
        TLOG_ERROR(QStringLiteral("cannot open the shared defaults ") + FinderSyncChannel::DefaultsSuite);
        return;
    }
    shared->setBool(FinderSyncChannel::IsVORTAEnabledKey, vortaEnabled);
    shared->setBool(FinderSyncChannel::IsUploadEnabledKey, uploadEnabled);
    // The extension reads the file, not this process's cache.
    shared->synchronize();
}

void FinderSyncService::passSettings(const MCSUser &user, const std::optional<MCSEnterprise> &enterprise)
{
    const QJsonObject message = settingsMessage(user, enterprise);
    writeSharedFlags(message.value(QStringLiteral("vortaUser")).toBool(), isUploadEnabled(message, enterprise));
    pass(FinderSyncChannel::Settings, message);
}

void FinderSyncService::resetSettings()
{
    pass(FinderSyncChannel::Settings, MCSFinderSyncSettings::loggedOut().toJson());
    writeSharedFlags(false, false);
}

void FinderSyncService::notifyAppLaunchedLater()
{
    const std::shared_ptr<Clock> clock = m_dependencies.clock ? m_dependencies.clock : Clock::shared();
    QPointer<FinderSyncService> self(this);
    m_appLaunchedTimer = clock->singleShot(AppLaunchedDelay, [self] {
        if (self)
            self->updateAppState();
    });
}

void FinderSyncService::updateAppState()
{
    LOG_INFO(QStringLiteral("🟢 Notify that app launched"));
    pass(FinderSyncChannel::AppLaunched, true);
}

} // namespace ferrow
