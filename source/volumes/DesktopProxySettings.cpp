#include "volumes/DesktopProxySettings.h"

#include "core/Log.h"
#include "core/ProcessLauncher.h"

#include <QHash>
#include <QUrl>

#include <mutex>

namespace ferrow {

namespace {

std::mutex g_sharedMutex;
std::shared_ptr<DesktopProxySettings> g_shared;

// A GVariant text value as gsettings prints it: 'text' (with backslash escapes), or a number.
QString variantText(QString value)
{
    value = value.trimmed();
    if (value.size() >= 2 && (value.front() == QLatin1Char('\'') || value.front() == QLatin1Char('"'))
        && value.back() == value.front()) {
        QString out;
        const QString inner = value.mid(1, value.size() - 2);
        for (qsizetype i = 0; i < inner.size(); ++i) {
            if (inner[i] == QLatin1Char('\\') && i + 1 < inner.size())
                ++i;
            out.append(inner[i]);
        }
        return out;
    }
    // Typed numbers print as "uint32 8080" or "8080".
    return value.section(QLatin1Char(' '), -1);
}

// "http://proxy:3128", "proxy:3128" or "proxy" (port 80).
bool parseProxyVariable(const QString &text, QString *host, int *port)
{
    if (text.trimmed().isEmpty())
        return false;
    QUrl url(text.contains(QStringLiteral("://")) ? text.trimmed() : QStringLiteral("http://") + text.trimmed());
    if (!url.isValid() || url.host().isEmpty())
        return false;
    *host = url.host();
    *port = url.port(80);
    return true;
}

} // namespace

std::shared_ptr<DesktopProxySettings> DesktopProxySettings::shared()
{
    std::lock_guard lock(g_sharedMutex);
    if (!g_shared)
        g_shared = std::make_shared<GnomeProxySettings>();
    return g_shared;
}

void DesktopProxySettings::setShared(std::shared_ptr<DesktopProxySettings> settings)
{
    std::lock_guard lock(g_sharedMutex);
    g_shared = std::move(settings);
}

GnomeProxySettings::GnomeProxySettings(std::shared_ptr<ProcessLauncher> launcher, QProcessEnvironment environment)
    : m_launcher(std::move(launcher))
    , m_environment(std::move(environment))
{
}

SystemProxySettings GnomeProxySettings::current() const
{
    ProcessRequest request;
    request.program = QStringLiteral("gsettings");
    request.arguments = {QStringLiteral("list-recursively"), QStringLiteral("org.gnome.system.proxy")};
    const auto launcher = m_launcher ? m_launcher : ProcessLauncher::shared();
    const ProcessResult result = launcher->run(request, std::chrono::seconds(5));
    if (result.succeeded()) {
        if (auto settings = fromGsettingsListing(QString::fromUtf8(result.standardOutput)))
            return *settings;
    } else {
        LOG_DEBUG(QStringLiteral("[GnomeProxySettings] no desktop proxy settings (exit %1)").arg(result.exitCode));
    }
    return fromEnvironment(m_environment);
}

std::optional<SystemProxySettings> GnomeProxySettings::fromGsettingsListing(const QString &listing)
{
    // "org.gnome.system.proxy.https host 'proxy.example'"
    QHash<QString, QString> values;
    for (const QString &line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString schema = line.section(QLatin1Char(' '), 0, 0);
        const QString key = line.section(QLatin1Char(' '), 1, 1);
        const QString value = line.section(QLatin1Char(' '), 2);
        if (!schema.startsWith(QLatin1String("org.gnome.system.proxy")) || key.isEmpty())
            continue;
        values.insert(schema.mid(int(sizeof("org.gnome.system.proxy")) - 1) + QLatin1Char('/') + key, variantText(value));
    }
    SystemProxySettings settings;
    const QString mode = values.value(QStringLiteral("/mode"));
    if (mode == QLatin1String("auto")) {
        settings.autoConfigURL = values.value(QStringLiteral("/autoconfig-url"));
        settings.autoConfigEnabled = !settings.autoConfigURL.isEmpty();
        return settings.autoConfigEnabled ? std::optional(settings) : std::nullopt;
    }
    if (mode != QLatin1String("manual"))
        return std::nullopt;
    settings.httpsHost = values.value(QStringLiteral(".https/host"));
    settings.httpsPort = values.value(QStringLiteral(".https/port")).toInt();
    settings.httpsEnabled = !settings.httpsHost.isEmpty() && settings.httpsPort > 0;
    settings.httpHost = values.value(QStringLiteral(".http/host"));
    settings.httpPort = values.value(QStringLiteral(".http/port")).toInt();
    settings.httpEnabled = !settings.httpHost.isEmpty() && settings.httpPort > 0;
    if (!settings.httpsEnabled && !settings.httpEnabled)
        return std::nullopt;
    return settings;
}

SystemProxySettings GnomeProxySettings::fromEnvironment(const QProcessEnvironment &environment)
{
    const auto variable = [&environment](const char *name) {
        const QString lower = environment.value(QLatin1String(name));
        return lower.isEmpty() ? environment.value(QLatin1String(name).toString().toUpper()) : lower;
    };
    SystemProxySettings settings;
    settings.httpsEnabled = parseProxyVariable(variable("https_proxy"), &settings.httpsHost, &settings.httpsPort);
    settings.httpEnabled = parseProxyVariable(variable("http_proxy"), &settings.httpHost, &settings.httpPort);
    return settings;
}

} // namespace ferrow
