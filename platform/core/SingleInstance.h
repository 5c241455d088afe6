#pragma once

#include <QLockFile>
#include <QObject>
#include <QStringList>

#include <memory>

class QLocalServer;

namespace ferrow {

// One running instance per program and user, for every Ferrow program. The first start holds a
// lock file and listens on a local socket (Paths::singleInstanceSocket: in the user's runtime
// folder, reachable by that user only; peers of another user are refused on both ends); a later
// start finds the lock taken, hands its arguments to the first over the socket and is told to
// exit.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Role { Primary, Secondary, Failed };

    // The default bounds: largest message a start may send, and most arguments taken from one.
    static constexpr qint64 MaxMessageSize = 64 * 1024;
    static constexpr int MaxArguments = 64;

    // Bounds on what one start may hand over; a larger message is dropped, further arguments
    // are left out.
    struct Limits
    {
        qint64 maxMessageSize = MaxMessageSize;
        int maxArguments = MaxArguments;
    };

    explicit SingleInstance(const QString &program, QObject *parent = nullptr);
    SingleInstance(const QString &program, Limits limits, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Becomes the running instance, or hands `arguments` to the one that runs. Failed when
    // neither worked (the program then runs on its own, without a channel).
    Role start(const QStringList &arguments);

    // The socket's path and the lock file's path.
    QString serverName() const;
    QString lockFilePath() const;


Q_SIGNALS:
    // A later start's arguments (possibly none), on the main thread.
    void argumentsReceived(const QStringList &arguments);

private:
    bool listen();
    bool send(const QStringList &arguments);
    void acceptConnections();

    QString m_program;
    Limits m_limits;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};

} // namespace ferrow
