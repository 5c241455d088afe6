#pragma once

#include "sign-in/SheetAlert.h"

#include <QObject>
#include <QPointer>

namespace ferrow {

class SignInWindowController;

// One scene of a sign-in window, as a view model: it holds the scene's whole state and decides
// what every action does; its view only shows the state and forwards the user's actions. Works
// without any widget, so its decisions are testable on their own.
//
// The window controller is the scene's delegate and the only one that switches scenes. Once a
// scene is replaced or its window closes it is detached: late answers of its requests are
// dropped, its timers stop and it shows nothing more.
class AuthenticateScene : public QObject
{
    Q_OBJECT

public:
    explicit AuthenticateScene(QObject *parent = nullptr);
    ~AuthenticateScene() override;

    SignInWindowController *delegate() const;
    void setDelegate(SignInWindowController *delegate);
    // Whether the scene logs each of its actions and timer steps at info level.
    void setTracing(bool tracing) { m_tracing = tracing; }

    // The controller calls these around showing and replacing the scene.
    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    virtual void viewWillDisappear() {}

    void detach();
    bool isDetached() const { return m_detached; }

Q_SIGNALS:
    // Some of the state changed; the view reads it again.
    void stateChanged();

protected:
    // Whether the scene is shown in a window (alerts need one).
    bool hasWindow() const;
    // Shows the alert as a sheet on the window; false, and nothing shown, without a window.
    bool presentAlert(const SheetAlert &alert, SheetAlert::Handler handler = {});
    // A critical alert with the message and "OK".
    bool presentCriticalAlert(const QString &message, SheetAlert::Handler handler = {});
    // A line of the scene's trace: an info line, or an error line for a failure it reports.
    void trace(const QString &line) const;
    void traceError(const QString &line) const;

private:
    QPointer<SignInWindowController> m_delegate;
    bool m_detached = false;
    bool m_tracing = false;
};

} // namespace ferrow
