#pragma once

#include "model/MCSFinderSyncVolume.h"
#include "wormhole/FinderSyncChannel.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace ferrow {

// One command of the context menu.
struct FinderSyncMenuItem
{
    MCSFinderExtensionCommand command;
    QString titleKey;        // key of the title in the extension's string table
    QString toolTipKey;      // key of the tooltip
    QString name;            // in log lines: Present "<name>"
    bool startsMainProgram;  // FerrowOSX must run to act on it: started first when it does not
};

// Every command the menu may offer, in menu order.
const std::vector<FinderSyncMenuItem> &finderSyncMenuItems();
// None for a number that is no menu command.
const FinderSyncMenuItem *finderSyncMenuItem(quint64 command);

// What the menu is chosen from: the last settings of FerrowOSX (or the fallback built from the
// group's shared flags while it does not run), the folders the extension watches (the home
// folder, the desktop's mounted volumes, then the service volumes) and the service volumes
// themselves.
struct FinderSyncMenuState
{
    MCSFinderSyncSettings settings;
    QStringList targetPaths;
    QStringList mountedVolumePaths;

    // The settings a menu falls back on while FerrowOSX does not run: no volumes, so no volume
    // is found, and the two account flags of the shared defaults.
    static MCSFinderSyncSettings fallbackSettings(bool vortaEnabled, bool uploadEnabled);
};

struct FinderSyncMenu
{
    enum class Placement {
        root,     // the home folder or a mount root: no entries
        volume,   // inside a mounted service volume
        anywhere, // elsewhere
    };
    Placement placement = Placement::anywhere;
    std::vector<FinderSyncMenuItem> items;

    bool offers(quint64 command) const;
};

// The entries for a selection of absolute paths, as they are shown, in order.
FinderSyncMenu buildFinderSyncMenu(const FinderSyncMenuState &state, const QStringList &selection);

// Whether `path` is `root` or lies below it, compared on whole path components (a root
// ".../Proj" does not hold ".../Project2/a").
bool finderSyncPathLiesUnder(const QString &path, const QString &root);

// The volume name a mount root stands for, in NFD: the "volume" of a gvfs mount folder
// ("afp-volume:host=…,volume=Name"), else the folder's own name.
QString finderSyncMountedVolumeName(const QString &rootPath);

// The user's volume of the first selected path that lies in a mounted service volume whose name
// matches it; none when there is none.
std::optional<MCSFinderSyncVolume> finderSyncVolumeForSelection(const FinderSyncMenuState &state,
                                                                const QStringList &selection);

} // namespace ferrow
