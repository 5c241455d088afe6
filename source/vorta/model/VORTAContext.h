#pragma once

#include "vorta/model/VORTAPath.h"
#include "vorta/model/VORTAPreparatoryContext.h"

#include <QString>
#include <QUrl>

namespace ferrow {

// One concrete transfer: the local file to send (or the local folder to receive into), the
// gateway-side path, and a new identifier by which every later action finds its operation.
class VORTAContext
{
public:
    // A new context with a new random identifier; the rest is read from the preparatory context.
    VORTAContext(const QUrl &selectedURL, const VORTAPreparatoryContext &preparatoryContext, VORTAPath path);

    const QString &id() const { return m_id; }
    const QUrl &selectedURL() const { return m_selectedURL; }
    const QString &targetItemID() const { return m_targetItemID; }
    const VORTAUser &user() const { return m_user; }
    const VORTAServer &server() const { return m_server; }
    const VORTAPath &path() const { return m_path; }
    const VORTATransportSettings &settings() const { return m_settings; }
    VORTAURL::ActionType actionType() const { return m_actionType; }

    // Several lines for logs; never the password.
    QString description() const;

private:
    QString m_id;
    QUrl m_selectedURL;
    QString m_targetItemID;
    VORTAUser m_user;
    VORTAServer m_server;
    VORTAPath m_path;
    VORTATransportSettings m_settings;
    VORTAURL::ActionType m_actionType;
};

} // namespace ferrow
