/*
 * Holds the state of one authentication request and ends it at most once. prepareForError()
 * publishes the request's domain to listeners, and cancel() reports the reason to the request
 * before it announces the end.
 */
#include "ActionViewController.h"

namespace ferrow::action {

const QString ActionViewController::CocoaErrorDomain = QStringLiteral("NSCocoaErrorDomain");

ActionViewController::ActionViewController(ActionRequest request, QObject *parent)
    : QObject(parent)
    , m_request(std::move(request))
{
    // Checks the member because the parameter has been moved from; qFatal ends the process.
    if (m_request.domainIdentifier.isEmpty())
        qFatal("not expected to be called with default domain");
}

void ActionViewController::prepareForError(const Error &)
{
    m_domain = m_request.domainIdentifier;
    Q_EMIT domainChanged();
}

void ActionViewController::authenticate()
{
    // Deliberately nothing: signing in is FerrowOSX's; the request stays open.
}

void ActionViewController::cancel()
{
    if (m_finished)
        return;
    // Set before the callback and the signal, so a cancel() made from either returns at once.
    m_finished = true;
    if (m_request.cancel)
        m_request.cancel(Error(CocoaErrorDomain, UserCancelled));
    Q_EMIT finished();
}

} // namespace ferrow::action
