#pragma once

#include "vorta/Redux/Store/AppEffect.h"
#include "vorta/Redux/VORTAThunkAction/VORTAStoreServices.h"

#include <QList>
#include <QUrl>

#include <functional>
#include <optional>

namespace ferrow {

// What a large-file window's controller is made from.
struct VORTAWindowDependency
{
    AppStore *appStore = nullptr;
    std::optional<VORTAPreparatoryContext> prepContext;
    QList<QUrl> fileURLs;
    // The gateway, main queue and notices the window's thunks use.
    VORTAStoreServices services;
};

// The application's side of the store's effects: the application delegate holds the three
// windows' controllers, shows alerts, and knows the environment in force. The program's wiring
// implements it over the delegate; tests record it.
class VORTAAppHost
{
public:
    virtual ~VORTAAppHost() = default;

    // A controller of this window is held (its window may be gone).
    virtual bool holdsWindow(VORTAWindow window) const = 0;
    // A held controller's window is loaded.
    virtual bool isWindowLoaded(VORTAWindow window) const = 0;
    // Makes the window's controller and holds it in place of any earlier one; false when this
    // build has no such window.
    virtual bool makeWindowController(VORTAWindow window, const VORTAWindowDependency &dependency) = 0;
    // Shows the held window at the normal level (the chooser application-modal).
    virtual void showWindow(VORTAWindow window) = 0;
    // Closes the held window, if any, and forgets its controller either way.
    virtual void dismissWindow(VORTAWindow window) = 0;
    virtual void activateApplication() = 0;
    // An application-modal alert that does not block, `informativeText` (when not empty) below
    // its message: `dismissed` runs on the main thread once the user has answered.
    virtual void presentAlert(const QString &messageText, const QString &informativeText, std::function<void()> dismissed) = 0;
    // "http://" and the helper-job host of the environment in force; none without one.
    virtual std::optional<QUrl> helperBaseURL() const = 0;
};

} // namespace ferrow
