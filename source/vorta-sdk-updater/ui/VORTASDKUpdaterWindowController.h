#pragma once

#include "support/ui/WindowController.h"
#include "vorta-sdk-updater/VORTASDKUpdater.h"

namespace ferrow {

class VORTASDKUpdaterViewController;

// The window that tells the user a newer gateway release exists. At most one is shown: the
// delegate keeps it until it says windowWillClose, whichever way it was closed.
class VORTASDKUpdaterWindowController : public WindowController
{
    Q_OBJECT

public:
    // Not yet shown; its texts are filled when it is.
    static VORTASDKUpdaterWindowController *instantiate(const VORTASDKReleasePair &info);
    ~VORTASDKUpdaterWindowController() override;

    VORTASDKUpdaterViewController *viewController() const { return m_viewController; }

    // Shows the window, then fills its texts.
    void showWindow() override;
    void dismiss() override;

private:
    explicit VORTASDKUpdaterWindowController(QObject *parent = nullptr);

    VORTASDKUpdaterViewController *m_viewController;
};

} // namespace ferrow
