#include "vorta/model/VORTAUser.h"

#include "model/MCSVORTAUser.h"

namespace ferrow {

VORTAUser VORTAUser::from(const MCSVORTAUser &user)
{
    return {user.user(), user.password(), user.bandrate(), user.bandwidth()};
}

QString VORTAUser::description() const
{
    return QStringLiteral("(%1) bandrate %2 bandwidth %3").arg(username, QString::number(bandrate), QString::number(bandwidth));
}

} // namespace ferrow
