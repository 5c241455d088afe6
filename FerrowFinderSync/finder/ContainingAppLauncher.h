#pragma once

#include <QDateTime>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class MainProgramProbe;

namespace ferrow {

class Clock;
class Timer;
class UrlOpener;
class Wormhole;

// Starts FerrowOSX through its URL scheme and waits until it says it is up ("appLaunched" on
// the channel), at most a minute, checking every 0.2 s on the clock.
//
// A flag left from an earlier start (a wait that gave up before FerrowOSX answered) is cleared
// before the URL is opened: otherwise it would end this wait at once, before the program listens,
// and the command sent next would be lost. The flag is cleared again once it has been seen.
class ContainingAppLauncher : public QObject
{
    Q_OBJECT

public:
    static const QUrl LaunchURL; // "ferrow://launched_by/finder_sync?action=direct_item_mail"
    static constexpr std::chrono::milliseconds PollInterval{200};
    static constexpr std::chrono::milliseconds MaximumWait{60'000};

    ContainingAppLauncher(Wormhole &wormhole, std::shared_ptr<MainProgramProbe> probe,
                          std::shared_ptr<UrlOpener> opener = nullptr, std::shared_ptr<Clock> clock = nullptr,
                          QObject *parent = nullptr);
    ~ContainingAppLauncher() override;

    // Opens the URL and calls `done` once: true when FerrowOSX reported itself up, false when
    // the minute passed first. `done` runs from a timer of the clock, never inside this call.
    void launchAndWait(std::function<void(bool launched)> done);

    // Whether the channel holds "appLaunched" = true.
    bool isAppLaunched() const;
    void resetAppLaunched();

private:
    void tick();
    void finish(bool launched);

    Wormhole &m_wormhole;
    std::shared_ptr<MainProgramProbe> m_probe;
    std::shared_ptr<UrlOpener> m_opener;
    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<Timer> m_timer;
    std::function<void(bool)> m_done;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_detected = false;
};

} // namespace ferrow
