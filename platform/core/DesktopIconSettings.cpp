#include "DesktopIconSettings.h"

#include "Log.h"
#include "ProcessLauncher.h"

#include <mutex>

FERROW_LOG_TAG("DesktopIconSettings");

namespace ferrow {

namespace {
std::mutex g_sharedDesktopIconSettingsMutex;
std::shared_ptr<DesktopIconSettings> g_sharedDesktopIconSettings;
constexpr std::chrono::seconds ToolTimeout{5};
} // namespace

const QString GnomeDesktopIconSettings::Schema = QStringLiteral("org.gnome.shell.extensions.ding");
const QString GnomeDesktopIconSettings::Key = QStringLiteral("show-network-volumes");

std::shared_ptr<DesktopIconSettings> DesktopIconSettings::shared()
{
    std::lock_guard lock(g_sharedDesktopIconSettingsMutex);
    if (!g_sharedDesktopIconSettings)
        g_sharedDesktopIconSettings = std::make_shared<GnomeDesktopIconSettings>();
    return g_sharedDesktopIconSettings;
}

void DesktopIconSettings::setShared(std::shared_ptr<DesktopIconSettings> settings)
{
    std::lock_guard lock(g_sharedDesktopIconSettingsMutex);
    g_sharedDesktopIconSettings = std::move(settings);
}

GnomeDesktopIconSettings::GnomeDesktopIconSettings(std::shared_ptr<ProcessLauncher> launcher,
                                                   QProcessEnvironment environment)
    : m_launcher(std::move(launcher))
    , m_environment(std::move(environment))
{
}

std::shared_ptr<ProcessLauncher> GnomeDesktopIconSettings::launcher() const
{
    return m_launcher ? m_launcher : ProcessLauncher::shared();
}

bool GnomeDesktopIconSettings::isGnomeSession() const
{
    const QStringList desktops = m_environment.value(QStringLiteral("XDG_CURRENT_DESKTOP")).split(QLatin1Char(':'));
    for (const QString &desktop : desktops) {
        if (desktop.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

std::optional<bool> GnomeDesktopIconSettings::showsNetworkVolumes() const
{
    if (!isGnomeSession())
        return std::nullopt;
    ProcessRequest request;
    request.program = QStringLiteral("gsettings");
    request.arguments = {QStringLiteral("get"), Schema, Key};
    const ProcessResult result = launcher()->run(request, ToolTimeout);
    // Without the extension's schema gsettings fails: the desktop has no such icons.
    if (!result.succeeded())
        return std::nullopt;
    const QString value = QString::fromUtf8(result.standardOutput).trimmed();
    if (value == QLatin1String("true"))
        return true;
    if (value == QLatin1String("false"))
        return false;
    TLOG_WARN(QStringLiteral("%1 %2 is %3").arg(Schema, Key, value));
    return std::nullopt;
}

bool GnomeDesktopIconSettings::setShowsNetworkVolumes(bool shows)
{
    ProcessRequest request;
    request.program = QStringLiteral("gsettings");
    request.arguments = {QStringLiteral("set"), Schema, Key, shows ? QStringLiteral("true") : QStringLiteral("false")};
    const ProcessResult result = launcher()->run(request, ToolTimeout);
    if (result.succeeded())
        return true;
    TLOG_WARN(QStringLiteral("gsettings could not set %1 %2: %3")
                 .arg(Schema, Key, QString::fromUtf8(result.standardError).trimmed()));
    return false;
}

} // namespace ferrow
