#pragma once

#include "core/NotificationCenter.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace ferrow {

class AppRoutes;
class PreferencesTabViewController;
class PreferencesWindowController;
class UpdateController;
class UserDefaults;

class PreferencesWindowControllerDelegate
{
public:
    virtual ~PreferencesWindowControllerDelegate() = default;
    // The general tab asked for an update check.
    virtual void preferencesWindowControllerDidRequestUpdateCheck(PreferencesWindowController *controller) = 0;
};

// The preferences window; its content is the tab view controller. Closing only hides it: the
// application delegate keeps the one window for the run.
class PreferencesWindowController : public QWidget
{
    Q_OBJECT

public:
    static PreferencesWindowController *instantiate(std::shared_ptr<UpdateController> updater, AppRoutes *routes,
                                                    UserDefaults &defaults);
    ~PreferencesWindowController() override;

    PreferencesTabViewController *contentViewController() const { return m_content; }
    PreferencesWindowControllerDelegate *delegate() const { return m_delegate; }
    void setDelegate(PreferencesWindowControllerDelegate *delegate) { m_delegate = delegate; }

    // Hides the window; invokable, as every window controller's dismiss, so that the logout's
    // closing of all windows reaches it.
    Q_INVOKABLE void dismiss();
    void closeWindowAction();

protected:
    void closeEvent(QCloseEvent *event) override;
    // Escape closes the window, as it closes the program's other small windows.
    void keyPressEvent(QKeyEvent *event) override;

private:
    PreferencesWindowController(std::shared_ptr<UpdateController> updater, AppRoutes *routes, UserDefaults &defaults);
    void windowDidLoad();
    void registerNotification();

    PreferencesTabViewController *m_content = nullptr;
    PreferencesWindowControllerDelegate *m_delegate = nullptr;
    ObserverToken m_checkForUpdateObserver;
};

} // namespace ferrow
