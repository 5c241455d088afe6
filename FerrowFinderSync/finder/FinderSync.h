#pragma once

#include "finder/FinderSyncMenu.h"
#include "finder/FinderSyncStrings.h"

#include "wormhole/Wormhole.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class MainProgramProbe;

namespace ferrow {

class Clock;
class ContainingAppLauncher;
class DistributedNotificationCenter;
class UrlOpener;
class UserNotifications;

// The file-manager extension for one command: it reads what FerrowOSX last told it over the
// channel ("target", "settings"), chooses the menu for a selection, and passes a chosen command
// to FerrowOSX as a "selection" message, starting FerrowOSX first for the commands that act on
// local files.
//
// Each command runs in a process of its own, so what a loaded extension would have received
// from its listeners is read from the channel's stored messages instead.
class FinderSync : public QObject
{
    Q_OBJECT

public:
    struct Services
    {
        std::shared_ptr<MainProgramProbe> probe;             // FerrowOSX's single-instance socket when empty
        std::shared_ptr<UrlOpener> opener;                   // shared when empty
        std::shared_ptr<UserNotifications> notifications;    // shared when empty
        std::shared_ptr<Clock> clock;                        // shared when empty
        std::shared_ptr<DistributedNotificationCenter> center; // the session's when empty
        QString homePath;                                    // Paths::homeDirectory() when empty
        std::function<QStringList()> desktopVolumes;         // DesktopVolumes when empty
    };

    explicit FinderSync(Services services = {}, FinderSyncStrings strings = FinderSyncStrings(),
                        QObject *parent = nullptr);
    ~FinderSync() override;

    Wormhole &wormhole() { return m_wormhole; }
    const FinderSyncStrings &strings() const { return m_strings; }

    // One argument as a selected path: valid UTF-8 and absolute, or none (logged).
    static std::optional<QString> selectedPath(const QByteArray &argument);
    static QStringList selectedPaths(const QList<QByteArray> &arguments);

    bool isMainProgramRunning();
    // What the menu is chosen from now: the last "target" message, and the last "settings"
    // message while FerrowOSX runs or the fallback of the shared flags while it does not.
    FinderSyncMenuState menuState();
    FinderSyncMenu menu(const QStringList &selection);
    // Whether `command` can be offered at all in the present state, whatever is selected: the
    // volume commands while a service volume is mounted, the others by the account settings.
    bool mayOffer(quint64 command);

    // Passes `command` for `selection`; `done` gets the exit status (0 sent, 1 not applicable).
    // A command the menu would not offer for the selection is not sent: the user gets one
    // notice. A command that needs FerrowOSX starts it first when it does not run, and is sent
    // after FerrowOSX said it is up or after a minute, then with a notice that it did not.
    void run(quint64 command, const QStringList &selection, std::function<void(int status)> done);
    // Whether a notice was handed to the desktop (which takes it asynchronously).
    bool deliveredNotice() const { return m_deliveredNotice; }

private:
    void pass(quint64 command, const QStringList &selection);
    void notify(const QString &textKey, const QString &title);

    Services m_services;
    FinderSyncStrings m_strings;
    Wormhole m_wormhole;
    std::unique_ptr<ContainingAppLauncher> m_launcher;
    bool m_deliveredNotice = false;
};

} // namespace ferrow
