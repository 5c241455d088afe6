#pragma once

#include "vorta/model/VORTAURL.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

namespace ferrow {

// How a transfer's open panel is set up: several files and no folders for an upload, one folder
// (which may be made there) for a download.
struct VORTAOpenPanelSettings
{
    QString prompt; // the default button's title
    bool allowsMultipleSelection = false;
    bool canChooseDirectories = false;
    bool canCreateDirectories = false;
    bool canChooseFiles = false;
    bool showsTagField = false;

    friend bool operator==(const VORTAOpenPanelSettings &, const VORTAOpenPanelSettings &) = default;
};

VORTAOpenPanelSettings makeOpenPanel(VORTAURL::ActionType actionType);

// The open panel of a transfer window, shown as a sheet on that window. The windows implement
// it with a window-modal file dialog; tests answer it themselves.
class VORTAOpenPanel
{
public:
    using Completion = std::function<void(bool confirmed, const QList<QUrl> &urls)>;

    virtual ~VORTAOpenPanel() = default;
    // Shows the panel; the completion runs once, on the main thread, when the user confirms
    // (with the chosen URLs in the panel's order) or cancels it.
    virtual void beginSheet(const VORTAOpenPanelSettings &settings, Completion completion) = 0;
};

} // namespace ferrow
