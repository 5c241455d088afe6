#include "vorta/request/VORTAClientAPIError.h"

#include "support/localization/L10n.h"

namespace ferrow {

const QString VORTAClientAPIError::Domain = QStringLiteral("VORTAClientAPIError");

namespace {

const QString MessageKey = QStringLiteral("message");

const char *caseName(VORTAClientAPIError::Kind kind)
{
    switch (kind) {
    case VORTAClientAPIError::Kind::network:
        return "network";
    case VORTAClientAPIError::Kind::responseParse:
        return "responseParse";
    case VORTAClientAPIError::Kind::cancel:
        return "cancel";
    case VORTAClientAPIError::Kind::unknown:
        return "unknown";
    case VORTAClientAPIError::Kind::failedToCreateNewTransport:
        return "failedToCreateNewTransport";
    case VORTAClientAPIError::Kind::failedToSuspendTransport:
        return "failedToSuspendTransport";
    case VORTAClientAPIError::Kind::failedToCanelTransport:
        return "failedToCanelTransport";
    case VORTAClientAPIError::Kind::transportNotFound:
        return "transportNotFound";
    }
    return "unknown";
}

} // namespace

QString VORTAClientAPIError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::network:
    case Kind::responseParse:
    case Kind::cancel:
        return m_error.localizedDescription();
    case Kind::unknown:
    case Kind::transportNotFound:
        return m_message;
    case Kind::failedToCreateNewTransport:
        return L10n::vortaErrorCreateNewTransport();
    case Kind::failedToSuspendTransport:
        return L10n::vortaErrorSuspendTransport();
    case Kind::failedToCanelTransport:
        return L10n::vortaErrorCancelTransport();
    }
    return m_message;
}

QString VORTAClientAPIError::description() const
{
    const QString name = QLatin1String(caseName(m_kind));
    switch (m_kind) {
    case Kind::network:
    case Kind::responseParse:
    case Kind::cancel:
        return name + QLatin1Char('(') + m_error.debugDescription() + QLatin1Char(')');
    case Kind::unknown:
    case Kind::transportNotFound:
        return name + QStringLiteral("(message: \"") + m_message + QStringLiteral("\")");
    default:
        return name;
    }
}

Error VORTAClientAPIError::toError() const
{
    QVariantMap userInfo{{Error::LocalizedDescriptionKey, localizedDescription()}};
    if (m_kind == Kind::network || m_kind == Kind::responseParse || m_kind == Kind::cancel)
        userInfo.insert(Error::UnderlyingErrorKey, QVariant::fromValue(m_error));
    if (m_kind == Kind::unknown || m_kind == Kind::transportNotFound)
        userInfo.insert(MessageKey, m_message);
    return Error(Domain, qint64(m_kind), userInfo);
}

std::optional<VORTAClientAPIError> VORTAClientAPIError::from(const Error &error)
{
    if (error.domain() != Domain || error.code() < 0 || error.code() > qint64(Kind::transportNotFound))
        return std::nullopt;
    const auto kind = Kind(error.code());
    return VORTAClientAPIError(kind, error.hasUnderlyingError() ? error.underlyingError() : Error(),
                               error.userInfo().value(MessageKey).toString());
}

} // namespace ferrow
