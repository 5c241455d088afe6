#pragma once

#include "SheetAlert.h"

#include <QObject>
#include <QPointer>

namespace ferrow::authenticator {

class AuthenticateWindowController;

// One screen of the authentication window, as a view model: it holds the screen's whole state
// and decides what every action does; its view only shows the state and forwards the user's
// actions. Works without any widget, so its decisions are testable on their own.
//
// The window controller is the screen's delegate and the only one that switches screens. Once
// a screen is replaced or its window closes it is detached: late answers of its requests are
// dropped, its timers stop and it shows nothing more.
class AuthenticateScene : public QObject
{
    Q_OBJECT

public:
    explicit AuthenticateScene(QObject *parent = nullptr);
    ~AuthenticateScene() override;

    AuthenticateWindowController *delegate() const;
    void setDelegate(AuthenticateWindowController *delegate);

    // The controller calls these around showing and replacing the screen.
    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    virtual void viewWillDisappear() {}

    void detach();
    bool isDetached() const { return m_detached; }

Q_SIGNALS:
    // Some of the state changed; the view reads it again.
    void stateChanged();

protected:
    // Whether the screen is shown in a window (alerts need one).
    bool hasWindow() const;
    // A critical alert with the message and "OK" as a sheet on the window; false, and nothing
    // shown, without a window.
    bool presentCriticalAlert(const QString &message, SheetAlert::Handler handler = {});

private:
    QPointer<AuthenticateWindowController> m_delegate;
    bool m_detached = false;
};

} // namespace ferrow::authenticator
