/*
 * Keeps one authentication request's state apart from its widgets: prepareForError() makes the
 * domain known, and cancel() runs the request's callback, then signals the end. A second cancel()
 * has no effect.
 */
#include "AuthenticationViewModel.h"

namespace ferrow::action {

const QString AuthenticationViewModel::CocoaErrorDomain = QStringLiteral("NSCocoaErrorDomain");

AuthenticationViewModel::AuthenticationViewModel(ActionRequest request, QObject *parent)
    : QObject(parent)
    , m_request(std::move(request))
{
    // The parameter is already moved from here, so the member is tested; an empty domain aborts
    // the process.
    if (m_request.domainIdentifier.isEmpty())
        qFatal("not expected to be called with default domain");
}

void AuthenticationViewModel::prepareForError(const Error &)
{
    m_domain = m_request.domainIdentifier;
    Q_EMIT domainChanged();
}

void AuthenticationViewModel::authenticate()
{
    // Deliberately nothing: signing in is FerrowOSX's; the request stays open.
}

void AuthenticationViewModel::cancel()
{
    if (m_finished)
        return;
    // Marked first, so that a callback or slot calling cancel() again cannot end the request
    // twice.
    m_finished = true;
    if (m_request.cancel)
        m_request.cancel(Error(CocoaErrorDomain, UserCancelled));
    Q_EMIT finished();
}

} // namespace ferrow::action
