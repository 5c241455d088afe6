#pragma once

#include "LoopbackListeners.h"
#include "RequestLog.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class QTemporaryDir;

namespace httplib {
struct Request;
struct Response;
class Server;
class ContentReader;
} // namespace httplib

namespace ferrow::dev {

class DevServiceState;

// The stand-in of the large-file transfer server ("vorta_server"): the peer the gateway streams
// files to and back from, over HTTP on TCP, signed in with a large-file account of the data's
// "vorta_accounts" ({login: {user, password, bandrate, bandwidth, ipver, addr, proto,
// alt_proto}}) by Basic authentication.
//
// Objects live on disk, one file each, under a user's large-file path ("/report.mov"); bodies are
// streamed in both directions and never held whole, and no body reaches the request log. Every
// byte is checked with CRC-32C on both ends.
//
//   GET    /sessions/<id>                   {"received": n}: how much of an upload arrived
//   PUT    /sessions/<id>?offset=<n>        appends the body; the offset must be what arrived
//   POST   /sessions/<id>/commit            {path, size, crc32c} -> {sid, path, size}: the
//                                           object, once size and check match (422
//                                           "hash_mismatch")
//   DELETE /sessions/<id>                   drops an upload
//   GET    /objects?path=<path>             the object (Range "bytes=<n>-" answered 206), with
//                                           X-Object-Sid and X-Content-CRC32C
//
// Thread-safe.
class TransferPeer
{
public:
    struct Object
    {
        QString sid;
        QString user;
        QString path;
        qint64 size = 0;
        QByteArray crc32c; // hex
        QString filePath;
    };

    explicit TransferPeer(DevServiceState &state);
    ~TransferPeer();
    TransferPeer(const TransferPeer &) = delete;
    TransferPeer &operator=(const TransferPeer &) = delete;

    // Before start(): the folder that holds the objects (emptied at start); a temporary folder of
    // its own when none is set.
    void setStorageDir(const QString &path) { m_storageDir = path; }
    bool start(quint16 port, bool ipv6, QString *error = nullptr);
    void stop();
    bool isRunning() const { return m_listeners.isRunning(); }
    quint16 port() const { return m_listeners.port(); }

    std::optional<Object> object(const QString &user, const QString &path) const;
    std::optional<Object> objectBySid(const QString &sid) const;
    // A copy of a local file (streamed) as `user`'s object at `path`, replacing one there.
    std::optional<Object> putObject(const QString &user, const QString &path, const QString &sourceFile,
                                    QString *error = nullptr);
    bool removeObject(const QString &sid);
    int objectCount() const;

    // The large-file account of a service login: "vorta_user" (the password in the SDK's path
    // codec) and "vorta_server" naming this peer; none for a login without one.
    std::optional<std::pair<QJsonObject, QJsonObject>> userRecordFields(const QString &login) const;

    // Paths only; the Authorization header is redacted.
    RequestLog &log() { return m_log; }

    // A large-file path: "/" followed by non-empty components, none "." or "..", no NUL, no "\".
    static bool isValidPath(const QString &path);

private:
    struct Session;
    void install(httplib::Server &server);
    // The routes of install().
    void getSession(const httplib::Request &request, httplib::Response &response);
    void putSession(const httplib::Request &request, httplib::Response &response, const httplib::ContentReader &reader);
    void commitSession(const httplib::Request &request, httplib::Response &response);
    void deleteSession(const httplib::Request &request, httplib::Response &response);
    void getObject(const httplib::Request &request, httplib::Response &response);
    // The account the request signs in with; a 401 answer and none otherwise.
    std::optional<QString> authorize(const httplib::Request &request, httplib::Response &response);
    std::shared_ptr<Session> newSession(const QString &user) const;
    void logRequest(const httplib::Request &request, int status);
    QString objectFilePath(const QString &sid) const;
    Object storeObject(const QString &user, const QString &path, const QString &filePath, qint64 size,
                       const QByteArray &crc32c);

    DevServiceState &m_state;
    LoopbackListeners m_listeners;
    RequestLog m_log;
    QString m_storageDir;
    QString m_root;
    std::unique_ptr<QTemporaryDir> m_temporaryRoot;

    mutable std::mutex m_mutex;
    std::condition_variable m_idle; // a session stopped being busy
    std::map<QString, Object> m_objects; // by sid
    std::map<QString, std::shared_ptr<Session>> m_sessions;
};

} // namespace ferrow::dev
