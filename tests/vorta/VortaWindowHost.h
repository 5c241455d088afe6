/*
 * Lets a test stand in for the application delegate while the transfer window itself is real.
 * makeWindowController builds the window's controller on the shared fake panel, showWindow shows
 * it, and dismissWindow takes it out of `controller` and closes it. The counters and lists record
 * windows made, dismissals and alerts for the test to check. Requests to make or dismiss a window
 * other than `Kind` change nothing.
 */
#pragma once

#include "VortaTestSupport.h"

#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ferrow::test {

// The delegate's side of the store with one real transfer window (`Kind`, made by
// `Controller::instantiate(dependency, panel)`) and an open panel the test answers. Alerts wait
// in `pendingAlerts` until the test answers them.
template <typename Controller, VORTAWindow Kind>
class TransferWindowHost : public VORTAAppHost
{
public:
    bool holdsWindow(VORTAWindow window) const override { return window == Kind && controller; }
    bool isWindowLoaded(VORTAWindow window) const override { return holdsWindow(window) && controller->isWindowLoaded(); }
    bool makeWindowController(VORTAWindow window, const VORTAWindowDependency &dependency) override
    {
        if (window != Kind)
            return false;
        // The replaced controller is only scheduled for deletion, so it lives on until the event
        // loop gets to it, and `dismissed` does not count it.
        if (controller)
            controller->deleteLater();
        controller = Controller::instantiate(dependency, panel);
        ++made;
        return true;
    }
    void showWindow(VORTAWindow) override
    {
        if (controller)
            controller->showWindow();
    }
    void dismissWindow(VORTAWindow window) override
    {
        if (window != Kind || !controller)
            return;
        // `controller` is emptied before dismiss(), so a dismissWindow call made from inside it
        // returns at once and nothing is dismissed or counted twice.
        QPointer<Controller> held = controller;
        controller = nullptr;
        held->dismiss();
        held->deleteLater();
        ++dismissed;
    }
    void activateApplication() override {}
    void presentAlert(const QString &messageText, const QString &informativeText, std::function<void()> dismissedAlert) override
    {
        alerts << messageText;
        alertReasons << informativeText;
        pendingAlerts.push_back(std::move(dismissedAlert));
    }
    std::optional<QUrl> helperBaseURL() const override { return helperURL; }

    std::shared_ptr<FakePanel> panel = std::make_shared<FakePanel>();
    QPointer<Controller> controller;
    std::optional<QUrl> helperURL;
    int made = 0;
    int dismissed = 0;
    QStringList alerts;
    QStringList alertReasons;
    std::vector<std::function<void()>> pendingAlerts;
};

} // namespace ferrow::test
