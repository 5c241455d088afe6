#pragma once

#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>

class MainProgramProbe;
namespace ferrow {
class UrlOpener;
}

// The login item: starts the main program when it is not already running, then ends. The main
// program is started through its own URL so that the desktop picks the registered handler.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    static const QUrl LaunchUrl; // "ferrow://launched_by/launcher"
    static constexpr std::chrono::milliseconds LaunchDelay{3000};

    AppDelegate(MainProgramProbe &probe, ferrow::UrlOpener &opener, std::function<void()> terminate,
                QObject *parent = nullptr);

    // Runs once: looks for the main program and, when it is absent, opens LaunchUrl 3.0 s later;
    // then terminates.
    void applicationDidFinishLaunching();

private:
    MainProgramProbe &m_probe;
    ferrow::UrlOpener &m_opener;
    std::function<void()> m_terminate;
    bool m_launched = false;
};
