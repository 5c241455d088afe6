#include "vorta/infra/VORTAHelperAPIError.h"

namespace ferrow {

QString VORTAHelperAPIError::localizedDescription() const
{
    return m_kind == Kind::unknown ? m_message : m_error.localizedDescription();
}

QString VORTAHelperAPIError::description() const
{
    switch (m_kind) {
    case Kind::network:
        return QStringLiteral("network(error: ") + m_error.debugDescription() + QLatin1Char(')');
    case Kind::cancel:
        return QStringLiteral("cancel(error: ") + m_error.debugDescription() + QLatin1Char(')');
    case Kind::unknown:
        break;
    }
    return QStringLiteral("unknown(message: \"") + m_message + QStringLiteral("\")");
}

} // namespace ferrow
