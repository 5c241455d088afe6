#include "PrivateDisplay.h"
#include "TimeScale.h"

#include <QStandardPaths>

namespace ferrow::test {

PrivateDisplay::PrivateDisplay()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return;
    // -displayfd: the server takes a free display number and writes it to standard output once
    // it accepts clients. -noreset: by default the server resets when its last client leaves,
    // and a client that connects meanwhile (a program starting while the test's xwininfo ends)
    // is turned away.
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    m_server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                          QStringLiteral("-noreset"), QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("800x600x24")});
    if (!m_server.waitForStarted(scaledMs(30000)))
        return;
    QByteArray number;
    while (!number.contains('\n') && m_server.state() == QProcess::Running && m_server.waitForReadyRead(scaledMs(60000)))
        number += m_server.readAllStandardOutput();
    bool ok = false;
    const int display = number.trimmed().toInt(&ok);
    if (ok)
        m_name = QStringLiteral(":%1").arg(display);
}

PrivateDisplay::~PrivateDisplay()
{
    stop();
}

void PrivateDisplay::stop()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate();
    if (!m_server.waitForFinished(scaledMs(30000))) {
        m_server.kill();
        m_server.waitForFinished(scaledMs(30000));
    }
}

} // namespace ferrow::test
