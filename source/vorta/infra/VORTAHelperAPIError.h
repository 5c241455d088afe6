#pragma once

#include "core/Error.h"

#include <QString>

namespace ferrow {

// How a helper job failed.
class VORTAHelperAPIError
{
public:
    enum class Kind { network, cancel, unknown };

    static VORTAHelperAPIError network(Error error) { return {Kind::network, std::move(error), {}}; }
    static VORTAHelperAPIError cancel(Error error) { return {Kind::cancel, std::move(error), {}}; }
    static VORTAHelperAPIError unknown(QString message) { return {Kind::unknown, {}, std::move(message)}; }

    Kind kind() const { return m_kind; }
    const Error &error() const { return m_error; }
    const QString &message() const { return m_message; }

    QString localizedDescription() const;
    // "network(error: …)", "cancel(error: …)" or "unknown(message: …)", for logs.
    QString description() const;

private:
    VORTAHelperAPIError(Kind kind, Error error, QString message)
        : m_kind(kind), m_error(std::move(error)), m_message(std::move(message))
    {
    }

    Kind m_kind;
    Error m_error;
    QString m_message;
};

} // namespace ferrow
