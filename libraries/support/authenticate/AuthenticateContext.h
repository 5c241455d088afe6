#pragma once

#include "KVTAuthParameter.h"
#include "KVTOAuthCredential.h"

#include <QString>

namespace ferrow {

// One successful password sign-in, handed from scene to scene of the sign-in window: the host,
// what was sent and the credential the service returned. Immutable.
class AuthenticateContext
{
public:
    AuthenticateContext(QString hostname, kvt::KVTAuthParameter authParam, kvt::KVTOAuthCredential credential)
        : m_hostname(std::move(hostname))
        , m_authParam(std::move(authParam))
        , m_credential(std::move(credential))
    {
    }

    const QString &hostname() const { return m_hostname; }
    const kvt::KVTAuthParameter &authParam() const { return m_authParam; }
    const kvt::KVTOAuthCredential &credential() const { return m_credential; }

    // The login the service returned with the credential; the device secrets are recorded
    // under it, which can differ from what the user typed. A credential without one falls back
    // to the typed name rather than to nothing.
    QString login() const { return m_credential.login().value_or(m_authParam.username()); }

private:
    QString m_hostname;
    kvt::KVTAuthParameter m_authParam;
    kvt::KVTOAuthCredential m_credential;
};

} // namespace ferrow
