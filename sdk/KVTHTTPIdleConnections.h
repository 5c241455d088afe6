#pragma once

#include <QObject>
#include <QString>

#include <map>
#include <vector>

class QTcpSocket;
class QUrl;

namespace kvt {

// Whether an idle connection can carry a request: still open, and nothing came on it (what the
// kernel holds counts too, so a close the event loop has not reported yet is seen).
bool isQuietAndOpen(QTcpSocket *socket);

// The idle kept-alive connections of one thread, by origin (scheme, host and port, and the TLS
// policy): the session's connection pools and the storage transfers keep theirs here. A
// connection leaves when the server closes it or writes to it while it is idle (it is out of
// step), and is checked with the kernel again before it is handed out. Lives on the thread whose
// connections it keeps.
class KVTHTTPIdleConnections : public QObject
{
    Q_OBJECT

public:
    // Idle connections kept per origin unless set otherwise: the connections a session opens to
    // one host at most (KVTHTTPSession's default limit, and the network manager's), so that each
    // request of a full round finds one.
    static constexpr int DefaultMaximumIdlePerOrigin = 6;

    explicit KVTHTTPIdleConnections(QObject *parent = nullptr);
    ~KVTHTTPIdleConnections() override;

    // The key of a URL's origin; `anyCertificate`: its connections accept any certificate, and
    // are kept apart from those that check it.
    static QString originKey(const QUrl &url, bool anyCertificate = false);

    void setMaximumIdlePerOrigin(int maximum);
    int maximumIdlePerOrigin() const { return m_maximumIdle; }
    int idleConnections() const;

    // An idle connection of the origin still open with nothing come on it, its parent cleared
    // and no longer watched, else null.
    QTcpSocket *take(const QString &key);
    // Keeps a connection whose last answer left it in step; closed instead when the origin has
    // enough or it is no longer quiet.
    void putBack(const QString &key, QTcpSocket *socket);

private:
    void drop(QTcpSocket *socket);

    int m_maximumIdle = DefaultMaximumIdlePerOrigin;
    std::map<QString, std::vector<QTcpSocket *>> m_idle;
};

} // namespace kvt
