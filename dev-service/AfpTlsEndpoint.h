#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ferrow::dev {

// One TLS connection that reached the AFP endpoint.
struct AfpTlsSession
{
    QDateTime time;
    QString peer;       // "127.0.0.1:40312"
    bool handshakeCompleted = false;
    QString protocol;   // "TLSv1.3"
    QString serverName; // the client's SNI, empty without
    QString error;      // why the handshake failed
};

// The service's AFP endpoint, as far as the local service has one: a TLS server on loopback
// (127.0.0.1 and ::1, one port) with the development certificate, which the program's relay
// reaches at the host table's "stone_host_port". The local service has no AFP file service:
// each session is completed, recorded and closed, so a mount through it ends in the desktop's
// error, after the relay's TLS session has shown in the service's log.
class AfpTlsEndpoint
{
public:
    // The development certificate and key (dev-service/tls/, found as "dev-service-tls" among the data files).
    static QString developmentCertificateFile();
    static QString developmentKeyFile();
    static QString developmentCAFile();

    AfpTlsEndpoint(QString certificateFile = developmentCertificateFile(), QString keyFile = developmentKeyFile());
    ~AfpTlsEndpoint();
    AfpTlsEndpoint(const AfpTlsEndpoint &) = delete;
    AfpTlsEndpoint &operator=(const AfpTlsEndpoint &) = delete;

    // 0 picks a free port on both loopback addresses.
    bool start(quint16 port = 0, QString *error = nullptr);
    void stop();
    quint16 port() const { return m_port; }

    // Called on the endpoint's thread after each session.
    void setSessionObserver(std::function<void(const AfpTlsSession &)> observer);
    QList<AfpTlsSession> sessions() const;

private:
    struct Tls;
    void run();
    void serve(int fd, const QString &peer);

    QString m_certificateFile;
    QString m_keyFile;
    std::unique_ptr<Tls> m_tls;
    QList<int> m_listeners;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    mutable std::mutex m_mutex;
    QList<AfpTlsSession> m_sessions;
    std::function<void(const AfpTlsSession &)> m_observer;
};

} // namespace ferrow::dev
