#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace ferrow::test {

// A self-signed certificate for "localhost", "api.localhost", 127.0.0.1 and ::1, made when the
// test runs (nothing secret is kept in the tree). Files live in `folder`.
struct TestCertificate
{
    QString certificatePath;
    QString privateKeyPath;
    QSslCertificate certificate;

    static TestCertificate make(const QString &folder);
    // Adds the certificate to the process's default TLS configuration, so that clients made
    // afterwards trust it as they would a real server's.
    void trustForThisProcess() const;
};

// An HTTPS server on both loopback addresses (one port), answering every path with `handler`
// and remembering what it received.
class TlsTestServer
{
public:
    struct Received
    {
        QByteArray method;
        QByteArray path;
        QList<QPair<QByteArray, QByteArray>> headers;
        bool hasHeader(const QByteArray &name) const;
        QByteArray header(const QByteArray &name) const;
    };
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    TlsTestServer(const TestCertificate &certificate, Handler handler);
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer &) = delete;
    TlsTestServer &operator=(const TlsTestServer &) = delete;

    int port() const { return m_port; }
    std::vector<Received> received() const;

private:
    struct Listener;
    std::vector<std::unique_ptr<Listener>> m_listeners;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<Received> m_received;
};

} // namespace ferrow::test
