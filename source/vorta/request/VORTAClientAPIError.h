#pragma once

#include "core/Error.h"

#include <QString>

#include <optional>

namespace ferrow {

// How a request to the gateway failed.
class VORTAClientAPIError
{
public:
    enum class Kind {
        network,                    // no answer: refused, timed out, no route (wraps the error)
        responseParse,              // an answer that does not make the result (wraps the error)
        cancel,                     // the request was cancelled (wraps the error)
        unknown,                    // anything else (a message)
        failedToCreateNewTransport, // the create answer is unusable
        failedToSuspendTransport,   // the suspend answer was not 200
        failedToCanelTransport,     // the cancel answer was not 200
        transportNotFound,          // the gateway knows no transport of that number (a message)
    };

    static const QString Domain; // "VORTAClientAPIError", the domain of toError()

    static VORTAClientAPIError network(Error error) { return {Kind::network, std::move(error), {}}; }
    static VORTAClientAPIError responseParse(Error error) { return {Kind::responseParse, std::move(error), {}}; }
    static VORTAClientAPIError cancel(Error error) { return {Kind::cancel, std::move(error), {}}; }
    static VORTAClientAPIError unknown(QString message) { return {Kind::unknown, {}, std::move(message)}; }
    static VORTAClientAPIError failedToCreateNewTransport() { return {Kind::failedToCreateNewTransport, {}, {}}; }
    static VORTAClientAPIError failedToSuspendTransport() { return {Kind::failedToSuspendTransport, {}, {}}; }
    static VORTAClientAPIError failedToCanelTransport() { return {Kind::failedToCanelTransport, {}, {}}; }
    // A transport the gateway answers 404 for, as after its restart: it will never end.
    static VORTAClientAPIError transportNotFound(QString message) { return {Kind::transportNotFound, {}, std::move(message)}; }

    Kind kind() const { return m_kind; }
    // The wrapped error of network, responseParse and cancel.
    const Error &error() const { return m_error; }
    // The message of unknown and transportNotFound.
    const QString &message() const { return m_message; }

    // The wrapped error's own description, the message, or the localized text of the case.
    QString localizedDescription() const;
    // "network(<error>)", "unknown(message: …)", … for logs.
    QString description() const;

    // As an Error of Domain whose code is the case's number, carrying the wrapped error.
    Error toError() const;
    static std::optional<VORTAClientAPIError> from(const Error &error);

private:
    VORTAClientAPIError(Kind kind, Error error, QString message)
        : m_kind(kind), m_error(std::move(error)), m_message(std::move(message))
    {
    }

    Kind m_kind;
    Error m_error;
    QString m_message;
};

} // namespace ferrow
