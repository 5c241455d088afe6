/*
 * Runs a gnome-keyring-daemon as a child process on the private bus, with its home, data, config
 * and control folders below one temporary folder. start() launches it and polls over D-Bus until
 * the default collection resolves to a path; stop() ends it and waits for its service name to
 * leave the bus, so that a following start() does not meet the old owner. The queries go over a
 * watching connection of their own, which outlives each daemon.
 */
#include "PrivateKeyring.h"

#include "TestSupport.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QProcessEnvironment>

namespace ferrow::test {

namespace {

constexpr QLatin1StringView SecretsName{"org.freedesktop.secrets"};

} // namespace

// The bus is kept by reference and must outlive this object; start() reads its address again each
// time.
PrivateKeyring::PrivateKeyring(PrivateBus &bus)
    : m_bus(bus)
    , m_watch(bus.connect(QStringLiteral("keyring-watch")))
    , m_home(QDir::tempPath() + QStringLiteral("/gk-XXXXXX"))
{
}

PrivateKeyring::~PrivateKeyring()
{
    // Ends the daemon while the connection stop() asks through and the daemon's folder still
    // exist.
    stop();
}

bool PrivateKeyring::start()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
    environment.insert(QStringLiteral("HOME"), m_home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.path());
    // An inherited value would point to the control folder of the desktop session's own keyring
    // daemon.
    environment.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
    m_daemon.setProcessEnvironment(environment);
    m_daemon.setStandardOutputFile(QProcess::nullDevice());
    m_daemon.setStandardErrorFile(QProcess::nullDevice());
    // An empty password on standard input creates the login keyring unlocked.
    m_daemon.start(QStringLiteral("gnome-keyring-daemon"),
                   {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets"),
                    QStringLiteral("--control-directory=") + m_home.filePath(QStringLiteral("control"))});
    if (!m_daemon.waitForStarted(scaledMs(30000)))
        return false;
    m_daemon.write("\n");
    m_daemon.closeWriteChannel();
    // Ready once the default collection is there to store into.
    return waitUntil([this] { return m_daemon.state() == QProcess::Running && hasDefaultCollection(); });
}

bool PrivateKeyring::stop()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        m_daemon.waitForFinished(scaledMs(30000));
    }
    // The bus decides the result, not the process: a keyring never started answers true at once if
    // nobody owns the name.
    return waitUntil([this] { return !m_watch.interface()->isServiceRegistered(SecretsName).value(); });
}

bool PrivateKeyring::lockDefaultCollection()
{
    const QString path = defaultCollection();
    if (path.isEmpty())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(SecretsName, QStringLiteral("/org/freedesktop/secrets"),
                                                       QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    call << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(path)});
    return m_watch.call(call).type() == QDBusMessage::ReplyMessage;
}

QString PrivateKeyring::defaultCollection()
{
    QDBusMessage call = QDBusMessage::createMethodCall(SecretsName, QStringLiteral("/org/freedesktop/secrets"),
                                                       QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"));
    // start() polls before the daemon owns the name; such a call must fail, giving an empty path,
    // rather than have the bus start a service for it.
    call.setAutoStartService(false);
    call << QStringLiteral("default");
    const QDBusMessage reply = m_watch.call(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    const QString path = reply.arguments().first().value<QDBusObjectPath>().path();
    // The Secret Service answers "/" for an alias that no collection has.
    return path == QStringLiteral("/") ? QString() : path;
}

} // namespace ferrow::test
