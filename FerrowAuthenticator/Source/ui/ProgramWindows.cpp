#include "ProgramWindows.h"

#include "AuthenticateWindow.h"
#include "StatusItemController.h"

namespace ferrow::authenticator {

AppDelegate::Options standardOptions()
{
    AppDelegate::Options options;
    options.window.makeWindow = [](AuthenticateWindowController &controller) {
        return AuthenticateWindow::makeHost(controller);
    };
    options.setUpStatusItem = [](AppDelegate &delegate) {
        // Lives as long as the delegate.
        auto *statusItem = new StatusItemController(delegate, &delegate);
        statusItem->install();
    };
    return options;
}

} // namespace ferrow::authenticator
