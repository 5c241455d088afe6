#include "vorta/Redux/VORTAThunkAction/VORTAOpenPanel.h"

#include "support/localization/L10n.h"

namespace ferrow {

VORTAOpenPanelSettings makeOpenPanel(VORTAURL::ActionType actionType)
{
    VORTAOpenPanelSettings settings;
    const bool upload = actionType == VORTAURL::ActionType::upload;
    settings.prompt = upload ? L10n::vortaUpload() : L10n::vortaDownload();
    settings.allowsMultipleSelection = upload;
    settings.canChooseDirectories = !upload;
    settings.canCreateDirectories = !upload;
    settings.canChooseFiles = upload;
    settings.showsTagField = false;
    return settings;
}

} // namespace ferrow
