#include "vorta/model/VORTAContext.h"

#include <QStringList>
#include <QUuid>

namespace ferrow {

VORTAContext::VORTAContext(const QUrl &selectedURL, const VORTAPreparatoryContext &preparatoryContext, VORTAPath path)
    : m_id(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
    , m_selectedURL(selectedURL)
    , m_targetItemID(preparatoryContext.targetItemID())
    , m_user(preparatoryContext.user())
    , m_server(preparatoryContext.server())
    , m_path(std::move(path))
    , m_settings(preparatoryContext.settings())
    , m_actionType(preparatoryContext.actionType())
{
}

QString VORTAContext::description() const
{
    const QStringList lines{
        QStringLiteral("[ID]: ") + m_id,
        QStringLiteral("[Server]: %1:%2").arg(m_server.addr, QString::number(m_server.port)),
        QStringLiteral("[User]: ") + m_user.summary(),
        QStringLiteral("[TargetItemID]: ") + m_targetItemID,
        QStringLiteral("[Path]: ") + m_path.path,
        QStringLiteral("[Selected URL]: ") + m_selectedURL.toString(),
        QStringLiteral("[Settings]: ") + m_settings.description(),
    };
    return QStringLiteral("<VORTAContext: { \n") + lines.join(QLatin1Char('\n')) + QStringLiteral("\n}>");
}

} // namespace ferrow
