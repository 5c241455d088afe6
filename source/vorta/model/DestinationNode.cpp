#include "vorta/model/DestinationNode.h"

namespace ferrow {

const QString DestinationNode::MyFolderID = QStringLiteral("01");
const QString DestinationNode::ProjectsID = QStringLiteral("02");

QString DestinationNode::description() const
{
    return QStringLiteral("<DestinationNode :{ ") + m_id + QStringLiteral(", ") + m_name + QStringLiteral(" }>");
}

} // namespace ferrow
