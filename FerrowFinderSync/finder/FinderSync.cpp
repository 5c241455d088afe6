#include "finder/FinderSync.h"

#include "finder/ContainingAppLauncher.h"
#include "finder/DesktopVolumes.h"

#include "main-program/MainProgramProbe.h"

#include "wormhole/FinderSyncChannel.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/UrlOpener.h"
#include "core/UserDefaults.h"
#include "core/UserNotifications.h"

#include <QStringDecoder>

FERROW_LOG_TAG("FinderSync");

namespace ferrow {

FinderSync::FinderSync(Services services, FinderSyncStrings strings, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_strings(std::move(strings))
    , m_wormhole(FinderSyncChannel::ApplicationGroup, FinderSyncChannel::Directory, m_services.center)
{
    if (!m_services.probe) // the socket alone: the program's single instance answers there
        m_services.probe = std::make_shared<LocalServerProbe>(LocalServerProbe::defaultServerName(), QString());
    if (!m_services.opener)
        m_services.opener = UrlOpener::shared();
    if (!m_services.notifications)
        m_services.notifications = UserNotifications::shared();
    if (!m_services.clock)
        m_services.clock = Clock::shared();
    if (m_services.homePath.isEmpty())
        m_services.homePath = Paths::homeDirectory();
    if (!m_services.desktopVolumes)
        m_services.desktopVolumes = &DesktopVolumes::mountedVolumePaths;
}

FinderSync::~FinderSync() = default;

std::optional<QString> FinderSync::selectedPath(const QByteArray &argument)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString path = decoder(argument);
    if (decoder.hasError()) {
        TLOG_WARN(QStringLiteral("dropped a path that is not UTF-8: ") + QString::fromLatin1(argument.toPercentEncoding("/")));
        return std::nullopt;
    }
    if (!path.startsWith(QLatin1Char('/'))) {
        TLOG_WARN(QStringLiteral("dropped a path that is not absolute: ") + path);
        return std::nullopt;
    }
    return path;
}

QStringList FinderSync::selectedPaths(const QList<QByteArray> &arguments)
{
    QStringList paths;
    for (const QByteArray &argument : arguments) {
        if (const auto path = selectedPath(argument))
            paths.append(*path);
    }
    return paths;
}

bool FinderSync::isMainProgramRunning()
{
    return m_services.probe->isMainProgramRunning();
}

FinderSyncMenuState FinderSync::menuState()
{
    FinderSyncMenuState state;
    if (const auto target = m_wormhole.messageWithIdentifier(FinderSyncChannel::Target)) {
        if (const auto urls = FinderSyncChannel::decodeTarget(*target)) {
            for (const QUrl &url : *urls)
                state.mountedVolumePaths.append(url.toLocalFile());
        } else {
            TLOG_WARN(QStringLiteral("the stored \"target\" message is not one; read as none"));
        }
    }
    state.targetPaths = QStringList{m_services.homePath} + m_services.desktopVolumes() + state.mountedVolumePaths;
    TLOG_INFO(QStringLiteral("target urls count: %1").arg(state.targetPaths.size()));

    if (isMainProgramRunning()) {
        TLOG_INFO(QStringLiteral("Containing app is running"));
        if (const auto settings = m_wormhole.messageWithIdentifier(FinderSyncChannel::Settings)) {
            if (settings->isObject())
                state.settings = MCSFinderSyncSettings::fromJson(*settings);
            else
                TLOG_WARN(QStringLiteral("the stored \"settings\" message is not one; read as none"));
        }
    } else {
        TLOG_INFO(QStringLiteral("Containing app is not running"));
        bool vorta = false;
        bool upload = false;
        if (UserDefaults *shared = UserDefaults::suite(FinderSyncChannel::DefaultsSuite)) {
            vorta = shared->boolForKey(FinderSyncChannel::IsVORTAEnabledKey);
            upload = shared->boolForKey(FinderSyncChannel::IsUploadEnabledKey);
        }
        state.settings = FinderSyncMenuState::fallbackSettings(vorta, upload);
    }
    return state;
}

FinderSyncMenu FinderSync::menu(const QStringList &selection)
{
    return buildFinderSyncMenu(menuState(), selection);
}

bool FinderSync::mayOffer(quint64 command)
{
    const FinderSyncMenuItem *item = finderSyncMenuItem(command);
    if (!item)
        return false;
    const FinderSyncMenuState state = menuState();
    using C = MCSFinderExtensionCommand;
    switch (item->command) {
    case C::DirectItemMail:
        return true;
    case C::VortaUpload:
        return state.settings.vortaUser;
    case C::Upload:
        return state.settings.storageType == QLatin1String("OBJECT STORAGE");
    default:
        return !state.mountedVolumePaths.isEmpty();
    }
}

void FinderSync::run(quint64 command, const QStringList &selection, std::function<void(int status)> done)
{
    const FinderSyncMenuItem *item = finderSyncMenuItem(command);
    Q_ASSERT(item);
    if (!menu(selection).offers(command)) {
        TLOG_WARN(QStringLiteral("\"%1\" does not apply to the %2 selected item(s); nothing sent")
                     .arg(item->name).arg(selection.size()));
        notify(QStringLiteral("Not Available"), m_strings.text(item->titleKey));
        done(1);
        return;
    }
    if (!item->startsMainProgram || isMainProgramRunning()) {
        pass(command, selection);
        done(0);
        return;
    }
    m_launcher = std::make_unique<ContainingAppLauncher>(m_wormhole, m_services.probe, m_services.opener, m_services.clock);
    m_launcher->launchAndWait([this, command, selection, title = m_strings.text(item->titleKey), done](bool launched) {
        // Passed either way: FerrowOSX may still come up and read nothing else.
        pass(command, selection);
        if (!launched)
            notify(QStringLiteral("Not Launched"), title);
        done(0);
    });
}

void FinderSync::pass(quint64 command, const QStringList &selection)
{
    TLOG_INFO(QStringLiteral("pass command %1 with %2 path(s)").arg(command).arg(selection.size()));
    if (const auto error = m_wormhole.passMessage(FinderSyncChannel::Selection,
                                                  FinderSyncChannel::selectionMessage(command, selection)))
        TLOG_ERROR(QStringLiteral("cannot pass the selection: ") + error->localizedDescription());
}

void FinderSync::notify(const QString &textKey, const QString &title)
{
    UserNotification notice;
    notice.title = m_strings.text(QStringLiteral("Notice Title"));
    notice.informativeText = m_strings.text(textKey).arg(title);
    notice.deliveryDate = m_services.clock->now();
    m_services.notifications->deliver(notice);
    m_deliveredNotice = true;
}

} // namespace ferrow
