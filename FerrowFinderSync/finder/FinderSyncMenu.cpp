#include "finder/FinderSyncMenu.h"

#include "core/GvfsMounter.h"
#include "core/Log.h"

#include <QDir>

FERROW_LOG_TAG("FinderSyncMenu");

namespace ferrow {

namespace {

const QString ObjectStorage = QStringLiteral("OBJECT STORAGE");
const QString BlockStorage = QStringLiteral("BLOCK STORAGE");

FinderSyncMenuItem item(MCSFinderExtensionCommand command, const char *title, const char *toolTip, const char *name,
                        bool startsMainProgram)
{
    return FinderSyncMenuItem{command, QString::fromUtf8(title), QString::fromUtf8(toolTip), QString::fromUtf8(name),
                              startsMainProgram};
}

QString clean(const QString &path)
{
    return QDir::cleanPath(path);
}

void present(FinderSyncMenu &menu, MCSFinderExtensionCommand command, bool logged)
{
    const FinderSyncMenuItem *entry = finderSyncMenuItem(static_cast<quint64>(command));
    if (logged)
        TLOG_INFO(QStringLiteral("Present \"%1\"").arg(entry->name));
    menu.items.push_back(*entry);
}

FinderSyncMenu menuForVolume(const FinderSyncMenuState &state, const QStringList &selection)
{
    FinderSyncMenu menu;
    menu.placement = FinderSyncMenu::Placement::volume;
    const std::optional<MCSFinderSyncVolume> volume = finderSyncVolumeForSelection(state, selection);
    if (volume && volume->canSendItemMail())
        present(menu, MCSFinderExtensionCommand::ItemMail, true);
    if (volume && volume->canCreateSharableLink())
        present(menu, MCSFinderExtensionCommand::ShareLink, true);
    if (selection.size() < 2) {
        // Viewing on the web and the metadata need no permission of the volume, nor the
        // volume itself.
        present(menu, MCSFinderExtensionCommand::ViewOnWeb, false);
        if (volume && volume->canComment())
            present(menu, MCSFinderExtensionCommand::Comment, true);
        present(menu, MCSFinderExtensionCommand::Metadata, false);
    }
    return menu;
}

FinderSyncMenu menuAnywhere(const FinderSyncMenuState &state, const QStringList &selection)
{
    FinderSyncMenu menu;
    menu.placement = FinderSyncMenu::Placement::anywhere;
    present(menu, MCSFinderExtensionCommand::DirectItemMail, false);
    if (state.settings.vortaUser)
        present(menu, MCSFinderExtensionCommand::VortaUpload, true);
    if (state.settings.storageType == ObjectStorage && selection.size() == 1)
        present(menu, MCSFinderExtensionCommand::Upload, true);
    return menu;
}

} // namespace

const std::vector<FinderSyncMenuItem> &finderSyncMenuItems()
{
    using C = MCSFinderExtensionCommand;
    static const std::vector<FinderSyncMenuItem> items{
        item(C::ItemMail, "File Delivery…", "File Delivery ToolTip", "File Delivery", false),
        item(C::ShareLink, "Sharable Link…", "Sharable Link ToolTip", "Sharable Link", false),
        item(C::ViewOnWeb, "View on Web…", "View on Web ToolTip", "View on Web", false),
        item(C::Comment, "Comment…", "Comment ToolTip", "Comment", false),
        item(C::Metadata, "Metadata…", "Metadata ToolTip", "Metadata", false),
        item(C::DirectItemMail, "Direct File Delivery…", "Direct File Delivery ToolTip", "Direct File Delivery", true),
        item(C::VortaUpload, "Large File Transfer…", "Large File Transfer ToolTip", "Large File Transfer", true),
        item(C::Upload, "Upload", "Upload", "Upload", true),
    };
    return items;
}

const FinderSyncMenuItem *finderSyncMenuItem(quint64 command)
{
    for (const FinderSyncMenuItem &entry : finderSyncMenuItems()) {
        if (static_cast<quint64>(entry.command) == command)
            return &entry;
    }
    return nullptr;
}

MCSFinderSyncSettings FinderSyncMenuState::fallbackSettings(bool vortaEnabled, bool uploadEnabled)
{
    MCSFinderSyncSettings settings;
    settings.vortaUser = vortaEnabled;
    settings.storageType = uploadEnabled ? ObjectStorage : BlockStorage;
    return settings;
}

bool FinderSyncMenu::offers(quint64 command) const
{
    return std::any_of(items.begin(), items.end(),
                       [command](const FinderSyncMenuItem &entry) { return static_cast<quint64>(entry.command) == command; });
}

bool finderSyncPathLiesUnder(const QString &path, const QString &root)
{
    const QString cleanPath = clean(path);
    const QString cleanRoot = clean(root);
    if (cleanRoot.isEmpty() || cleanPath.isEmpty())
        return false;
    if (cleanPath == cleanRoot)
        return true;
    const QString prefix = cleanRoot.endsWith(QLatin1Char('/')) ? cleanRoot : cleanRoot + QLatin1Char('/');
    return cleanPath.startsWith(prefix);
}

QString finderSyncMountedVolumeName(const QString &rootPath)
{
    const QString folder = clean(rootPath).section(QLatin1Char('/'), -1);
    QString name = folder;
    if (const std::optional<GvfsMountDescriptor> descriptor = GvfsMountDescriptor::fromFuseName(folder)) {
        if (descriptor->items.contains(QStringLiteral("volume")))
            name = descriptor->items.value(QStringLiteral("volume"));
    }
    // The settings carry the decomposed names; the mount may have either form.
    return name.normalized(QString::NormalizationForm_D);
}

std::optional<MCSFinderSyncVolume> finderSyncVolumeForSelection(const FinderSyncMenuState &state,
                                                                const QStringList &selection)
{
    for (const QString &path : selection) {
        for (const QString &root : state.mountedVolumePaths) {
            if (!finderSyncPathLiesUnder(path, root))
                continue;
            const QString name = finderSyncMountedVolumeName(root);
            for (const MCSFinderSyncVolume &volume : state.settings.loginUserVolumes) {
                if (volume.matchesMountedName(name))
                    return volume;
            }
        }
    }
    TLOG_INFO(QStringLiteral("Volume not found"));
    return std::nullopt;
}

FinderSyncMenu buildFinderSyncMenu(const FinderSyncMenuState &state, const QStringList &selection)
{
    for (const QString &path : selection) {
        for (const QString &target : state.targetPaths) {
            if (clean(path) == clean(target)) {
                TLOG_INFO(QStringLiteral("URL is home folder or mount root"));
                FinderSyncMenu menu;
                menu.placement = FinderSyncMenu::Placement::root;
                return menu;
            }
        }
    }
    // Only the first item decides where the selection lies.
    const bool underMountRoot =
        !selection.isEmpty() && std::any_of(state.mountedVolumePaths.begin(), state.mountedVolumePaths.end(),
                                            [&](const QString &root) { return finderSyncPathLiesUnder(selection.first(), root); });
    if (underMountRoot) {
        TLOG_INFO(QStringLiteral("URL is under mount root"));
        return menuForVolume(state, selection);
    }
    TLOG_INFO(QStringLiteral("URL is not under mount root"));
    return menuAnywhere(state, selection);
}

} // namespace ferrow
