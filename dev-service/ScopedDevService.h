#pragma once

#include "DevService.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace ferrow::dev {

// The service started in-process for the lifetime of this object: on a free port of both
// loopback addresses, with the demo data loaded and its state in memory. A failure to start is
// a fatal stop (a test cannot go on without it).
//
//   ScopedDevService service;
//   client.setBaseUrl(service.apiBaseUrl());           // "http://api.localhost:PORT"
//   ... request ...
//   auto grant = service.log().last("POST", "/oauth/token");
//   service.faults().add(Fault::on("GET", "/users/me").respondWith(503).times(1));
class ScopedDevService
{
public:
    struct Options
    {
        bool demoData = true;
        QString dataDir;          // empty: state in memory only
        // Starts the large-file gateway stand-in and its transfer server, on free ports.
        bool gateway = false;
        // Runs before the service starts: add test routes, load more data.
        std::function<void(DevService &)> beforeStart;
    };

    ScopedDevService();
    explicit ScopedDevService(const Options &options);
    ~ScopedDevService();
    ScopedDevService(const ScopedDevService &) = delete;
    ScopedDevService &operator=(const ScopedDevService &) = delete;

    DevService &service() { return m_service; }
    RequestLog &log() { return m_service.log(); }
    FaultInjector &faults() { return m_service.faults(); }
    DevServiceState &state() { return m_service.state(); }

    quint16 port() const { return m_service.port(); }
    QString host() const { return m_service.host(); }             // "localhost:PORT"
    QString apiBaseUrl() const { return m_service.apiBaseUrl(); } // "http://api.localhost:PORT"
    QString webBaseUrl() const { return m_service.webBaseUrl(); } // "http://localhost:PORT"
    // "http://127.0.0.1:PORT" and "http://[::1]:PORT", for tests that must not depend on names.
    QString ipv4BaseUrl() const;
    QString ipv6BaseUrl() const;

    // The first client, user and enterprise of the loaded data (the demo's, by default).
    QString clientId() const;
    QString clientSecret() const;
    QString demoLogin() const;
    QString demoPassword() const;
    QString demoEmail() const;
    QString demoEnterpriseAccount() const;
    // The top folders of the projects `login` (empty: the demo user) is a member of, in the
    // data's order, whatever role: tests compare listings with the data, not with its counts.
    QStringList projectItemsOf(const QString &login = {}) const;

    // A valid grant for `login` (empty: the demo user) without a round trip through the token
    // endpoint.
    AccessGrant signIn(const QString &login = {});
    // "Bearer <token>" of a fresh grant.
    QByteArray bearerHeader(const QString &login = {});

    // Switches of the data. kind: "none", "totp" or "hotp".
    void setOnetimeToken(const QString &kind, const QString &token, const QString &login = {});
    void setDeviceRestriction(bool on, const QString &account = {});
    // A registered device of `login` (empty: the demo user), approved or waiting for approval.
    void addDevice(const QString &uuid, const QString &digest, bool permitted, const QString &login = {});

private:
    QString first(const QString &arrayKey, const QString &field) const;

    DevService m_service;
};

} // namespace ferrow::dev
