#pragma once

#include "authenticate/AuthenticateContext.h"

#include "core/Error.h"
#include "ui/Alert.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace ferrow {

class AuthenticateWindowController;

// What every scene of the sign-in window shares: the weak reference to the window controller
// that routes its results, the alert presenter of the window it is shown in, and the appearance
// calls the controller makes when it swaps scenes.
//
// A scene holds its whole state and decides what happens on every action; its view (a widget)
// only shows that state and forwards the user's actions. A scene works without any widget, so
// its decisions are testable on their own.
class AuthenticateScene : public QObject
{
    Q_OBJECT

public:
    // Shows the alert as a sheet on the scene's window and answers true; answers false (and
    // shows nothing) when the scene is in no window. The handler gets the button's response.
    using AlertPresenter = std::function<bool(const Alert &alert, Alert::CompletionHandler handler)>;

    explicit AuthenticateScene(QObject *parent = nullptr);
    ~AuthenticateScene() override;

    AuthenticateWindowController *delegate() const;
    void setDelegate(AuthenticateWindowController *delegate);

    void setAlertPresenter(AlertPresenter presenter) { m_alertPresenter = std::move(presenter); }
    bool isInWindow() const;

    // The controller calls these around showing and replacing the scene.
    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    virtual void viewWillDisappear() {}

    // The scene is no longer shown: no result of it reaches the window controller any more,
    // its timers stop and alerts have nowhere to go. Late answers of its requests are dropped.
    void detach();
    bool isDetached() const { return m_detached; }

Q_SIGNALS:
    // Any part of the state changed; views read the state again.
    void stateChanged();

protected:
    bool presentAlert(const Alert &alert, Alert::CompletionHandler handler = {});
    // A critical alert with the message and the one button "OK".
    bool presentCriticalAlert(const QString &message, Alert::CompletionHandler handler = {});

    // Asks the service for the current enterprise, the probe of the device restriction. The
    // answer (no error for a success) reaches `answer` only while the scene is still shown.
    void checkCurrentEnterprise(std::function<void(const std::optional<Error> &failure)> answer);
    // The window controller completes the sign-in of the context, when it is still there.
    void completeSignIn(const AuthenticateContext &context);

private:
    QPointer<AuthenticateWindowController> m_delegate;
    AlertPresenter m_alertPresenter;
    bool m_detached = false;
};

} // namespace ferrow
