#include "ScopedDevService.h"

#include <QJsonArray>
#include <QJsonObject>

namespace ferrow::dev {

ScopedDevService::ScopedDevService()
    : ScopedDevService(Options{})
{
}

ScopedDevService::ScopedDevService(const Options &options)
{
    QString error;
    if (options.demoData && !m_service.loadDemoData(&error))
        qFatal("ScopedDevService: cannot load the demo data: %s", qPrintable(error));
    if (!options.dataDir.isEmpty() && !m_service.setDataDir(options.dataDir, &error))
        qFatal("ScopedDevService: cannot use %s: %s", qPrintable(options.dataDir), qPrintable(error));
    if (options.gateway)
        m_service.setGatewayPort(0);
    if (options.beforeStart)
        options.beforeStart(m_service);
    if (!m_service.start(0, &error))
        qFatal("ScopedDevService: cannot start: %s", qPrintable(error));
}

ScopedDevService::~ScopedDevService()
{
    m_service.stop();
}

QString ScopedDevService::ipv4BaseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QString ScopedDevService::ipv6BaseUrl() const
{
    return QStringLiteral("http://[::1]:%1").arg(port());
}

QString ScopedDevService::first(const QString &arrayKey, const QString &field) const
{
    return m_service.state().value(arrayKey).toArray().at(0).toObject().value(field).toString();
}

QString ScopedDevService::clientId() const { return first(QStringLiteral("clients"), QStringLiteral("client_id")); }
QString ScopedDevService::clientSecret() const { return first(QStringLiteral("clients"), QStringLiteral("client_secret")); }
QString ScopedDevService::demoLogin() const { return first(QStringLiteral("users"), QStringLiteral("login")); }
QString ScopedDevService::demoPassword() const { return first(QStringLiteral("users"), QStringLiteral("password")); }
QString ScopedDevService::demoEmail() const { return first(QStringLiteral("users"), QStringLiteral("email")); }
QString ScopedDevService::demoEnterpriseAccount() const { return first(QStringLiteral("enterprises"), QStringLiteral("account")); }

QStringList ScopedDevService::projectItemsOf(const QString &login) const
{
    const QString member = login.isEmpty() ? demoLogin() : login;
    QStringList items;
    for (const QJsonValue &volume : m_service.state().value(QStringLiteral("volumes")).toArray()) {
        for (const QJsonValue &entry : volume.toObject().value(QStringLiteral("members")).toArray()) {
            if (entry.toObject().value(QStringLiteral("login")).toString() == member) {
                items << volume.toObject().value(QStringLiteral("item_id")).toString();
                break;
            }
        }
    }
    return items;
}

AccessGrant ScopedDevService::signIn(const QString &login)
{
    return state().issueGrant(login.isEmpty() ? demoLogin() : login, clientId());
}

QByteArray ScopedDevService::bearerHeader(const QString &login)
{
    return "Bearer " + signIn(login).accessToken.toLatin1();
}

void ScopedDevService::setOnetimeToken(const QString &kind, const QString &token, const QString &login)
{
    const QString who = login.isEmpty() ? demoLogin() : login;
    const bool found = state().updateUser(who, [&](QJsonObject &user) {
        user.insert(QStringLiteral("onetime_token"),
                    QJsonObject{{QStringLiteral("kind"), kind}, {QStringLiteral("token"), token}});
    });
    if (!found)
        qFatal("ScopedDevService: no user %s", qPrintable(who));
}

void ScopedDevService::setDeviceRestriction(bool on, const QString &account)
{
    const QString which = account.isEmpty() ? demoEnterpriseAccount() : account;
    const bool found = state().updateEnterprise(which, [on](QJsonObject &enterprise) {
        enterprise.insert(QStringLiteral("device_restriction"), on);
    });
    if (!found)
        qFatal("ScopedDevService: no enterprise %s", qPrintable(which));
}

void ScopedDevService::addDevice(const QString &uuid, const QString &digest, bool permitted, const QString &login)
{
    const QJsonObject device{
        {QStringLiteral("login"), login.isEmpty() ? demoLogin() : login},
        {QStringLiteral("uuid"), uuid},
        {QStringLiteral("digest"), digest},
        {QStringLiteral("permitted"), permitted},
    };
    state().merge(QJsonObject{{QStringLiteral("devices"), QJsonArray{device}}});
}

} // namespace ferrow::dev
