#include "PrivateBus.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QFile>

namespace ferrow::test {

PrivateBus::PrivateBus()
{
    start({});
}

PrivateBus::PrivateBus(const QString &servicesDirectory, const QProcessEnvironment &environment)
{
    m_daemon.setProcessEnvironment(environment);
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    start(servicesDirectory);
}

void PrivateBus::start(const QString &servicesDirectory)
{
    // None of the machine's service directories: a daemon installed on the machine must not be
    // started by the bus in place of the test's own.
    const QString services = servicesDirectory.isEmpty()
        ? QString()
        : QStringLiteral("<servicedir>%1</servicedir>").arg(servicesDirectory.toHtmlEscaped());
    const QString config = scratchDir(QStringLiteral("PrivateBus/%1").arg(QCoreApplication::applicationPid()))
        + QStringLiteral("/bus.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
               + services.toUtf8()
               + "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    file.close();
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                    QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(scaledMs(30000)))
        return;
    QByteArray line;
    // Without its address in time the bus stays unused: isRunning() says so.
    if (!waitUntil([&] {
            line += m_daemon.readAllStandardOutput();
            return line.contains('\n') || m_daemon.state() == QProcess::NotRunning;
        }))
        return;
    m_address = QString::fromUtf8(line).section(QLatin1Char('\n'), 0, 0).trimmed();
}

PrivateBus::~PrivateBus()
{
    for (const QString &name : m_connections)
        QDBusConnection::disconnectFromBus(name);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        m_daemon.waitForFinished(scaledMs(30000));
    }
}

QDBusConnection PrivateBus::connect(const QString &name)
{
    // Qt hands out the connection it already has for a name, whatever bus that one is on: a
    // bus that outlives a test case (one for a whole suite) would lend its connection to the
    // next case's bus asking for the same name. So each name is the bus's own.
    const QString unique = name + QLatin1Char('@') + m_address;
    m_connections.append(unique);
    return QDBusConnection::connectToBus(m_address, unique);
}

} // namespace ferrow::test
