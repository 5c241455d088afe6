#pragma once

#include <QProcess>
#include <QString>

namespace ferrow::test {

// An X server of the test's own (Xvfb, on a display number it picks free), for what programs do
// on a real display and when it goes away. Nothing else connects to it.
class PrivateDisplay
{
public:
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay &) = delete;
    PrivateDisplay &operator=(const PrivateDisplay &) = delete;

    bool isRunning() const { return !m_name.isEmpty() && m_server.state() == QProcess::Running; }
    // ":<number>", for DISPLAY; empty when the server did not start.
    const QString &name() const { return m_name; }
    // Ends the server, as a session's end does: its clients lose their connection.
    void stop();

private:
    QProcess m_server;
    QString m_name;
};

} // namespace ferrow::test
