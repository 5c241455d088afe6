#pragma once

#include "core/Error.h"

#include <QObject>
#include <QString>

#include <functional>

namespace ferrow::action {

// The request the screen answers for: which domain it is about, and how it ends. The provider
// waits for the end; the screen only ever cancels it.
struct ActionRequest
{
    QString domainIdentifier;
    // Ends the request with the reason (called at most once).
    std::function<void(const Error &reason)> cancel;
};

// The provider domain's authentication screen without widgets: the domain (shown, not
// editable), the user name and password fields, Authenticate and Cancel.
//
// Authenticate does nothing: no credential is read from the fields or sent anywhere (the user
// signs in with FerrowOSX), and the request stays open. Cancel ends the request as cancelled by
// the user (the Cocoa error 3072) and closes the screen.
class ActionViewController : public QObject
{
    Q_OBJECT

public:
    static const QString CocoaErrorDomain; // "NSCocoaErrorDomain"
    static constexpr int UserCancelled = 3072;

    // The screen for a request that failed with `error` (not examined: every error shows the
    // same screen). A request without a domain is a programming error and stops.
    explicit ActionViewController(ActionRequest request, QObject *parent = nullptr);
    void prepareForError(const Error &error);

    const QString &domain() const { return m_domain; }
    const QString &userName() const { return m_userName; }
    const QString &password() const { return m_password; }
    void setUserName(const QString &name) { m_userName = name; }
    void setPassword(const QString &password) { m_password = password; }
    bool isFinished() const { return m_finished; }

    void authenticate();
    void cancel();

Q_SIGNALS:
    void domainChanged();
    // The request ended: the screen closes.
    void finished();

private:
    ActionRequest m_request;
    QString m_domain;
    QString m_userName;
    QString m_password;
    bool m_finished = false;
};

} // namespace ferrow::action
