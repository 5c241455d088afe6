#pragma once

#include "TestSupport.h"

#include "core/GvfsMounter.h"
#include "core/ProcessTable.h"

#include "model/MCSUser.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>


namespace ferrow::test {

// XDG_RUNTIME_DIR private to the test process, with an empty gvfs FUSE root in it; answers
// the FUSE root.
QString usePrivateRuntimeDirectory();

// A loopback port that nothing listens on right now (a relay port of the test: the machine's
// usual one may be taken by a program running beside the tests).
quint16 freePort();

// A project volume of the service, as the user record lists it.
QJsonObject volumeJson(int id, const QString &name, const QString &nameWithoutPrefix, std::optional<int> ownerID);
// A signed-in user with a cloud home and the given volumes.
MCSUser makeUser(int id, const QString &login, const std::optional<QString> &cloudHome,
                 const QList<QJsonObject> &volumes);

// Plays the gvfs daemon's mount tracker on a private bus: records each MountLocation
// request, asks the request's mount operation for the password as gvfs does, then either
// makes the mount's folder in the FUSE root (named as gvfs names it: without the port) or
// fails with `failure`.
class FakeGvfsDaemon : public QDBusVirtualObject
{
public:
    struct Request
    {
        GvfsMountDescriptor descriptor;
        QString sourceService;
        QString sourcePath;
        bool answered = false;
        bool aborted = false;
        QString password;
        QString username;
    };

    FakeGvfsDaemon(QDBusConnection bus, QString volumesPath);
    ~FakeGvfsDaemon() override;

    bool isRegistered() const { return m_registered; }
    // The reason the next mounts fail with; none: they succeed.
    std::optional<QString> failure;
    // Before answering, connect to the descriptor's host and port, send a few bytes and wait until
    // the far side closes, as gvfs's AFP client does with a server that has no AFP service.
    bool connectFirst = false;
    // Whether to ask the password question at all.
    bool asksPassword = true;

    std::vector<Request> requests;
    // Asks the mount operation of `request` again (a second password question).
    QDBusMessage askPassword(const Request &request);

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    QString introspect(const QString &path) const override;

private:
    void answer(const QDBusMessage &call, const GvfsMountDescriptor &descriptor);

    QDBusConnection m_bus;
    QString m_volumesPath;
    bool m_registered = false;
};

// A fake "gio" first on PATH: it appends its arguments and LC_ALL to a log, and for
// "mount -u <folder>" removes the folder, or refuses with gio's busy error when the folder is
// listed busy.
class FakeGio
{
public:
    FakeGio();
    ~FakeGio();
    void setBusy(const QString &folder);
    // One line per run: the arguments joined by " | ", then " LC_ALL=<value>".
    QStringList calls() const;

private:
    QString m_folder;
    QByteArray m_oldPath;
};

// A TLS server on 127.0.0.1 with the development certificate that echoes what it receives.
class TlsEchoServer
{
public:
    TlsEchoServer();
    ~TlsEchoServer();
    quint16 port() const { return m_port; }
    int handshakes() const { return m_handshakes; }

private:
    void run();
    struct Tls;
    std::unique_ptr<Tls> m_tls;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    quint16 m_port = 0;
    std::atomic<int> m_handshakes{0};
    std::thread m_thread;
    std::vector<std::thread> m_sessions;
};

// An HTTP proxy on 127.0.0.1 that serves CONNECT requests only.
class ConnectProxy
{
public:
    ConnectProxy();
    ~ConnectProxy();
    quint16 port() const { return m_port; }
    QStringList requestLines() const;

private:
    void run();
    void serve(int client);
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    quint16 m_port = 0;
    mutable std::mutex m_mutex;
    QStringList m_lines;
    std::thread m_thread;
    std::vector<std::thread> m_sessions;
};

// A program of another user listening on `address`:`port`: a child that drops to "nobody"
// before it listens, which only root can start. Ends with the object.
class ForeignListener
{
public:
    // Whether this process may start one (it runs as root).
    static bool available();
    ForeignListener(const QHostAddress &address, quint16 port);
    ~ForeignListener();
    // Whether it listens, and whether it has taken a connection since.
    bool listening() const;
    bool accepted();

private:
    std::unique_ptr<QProcess> m_process;
    QByteArray m_output;
};

// The listening TCP sockets of process `pid`.
QList<ListeningSocket> listenersOf(qint64 pid);

// Sends `bytes` to 127.0.0.1:`port` and reads until `expected` bytes arrived or the far side
// closed; what arrived.
QByteArray exchange(quint16 port, const QByteArray &bytes, qsizetype expected, int timeoutMs = 5000);

} // namespace ferrow::test
