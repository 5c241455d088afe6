#pragma once

#include <QLockFile>
#include <QObject>
#include <QStringList>

#include <memory>

class QLocalServer;

namespace ferrow {

// One running instance per program and user. The first start holds a lock file and listens on
// a local socket (in the user's runtime folder, named after program and user, reachable by that
// user only); a later start finds the lock taken, hands its arguments to the first over the
// socket and is told to exit.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Role { Primary, Secondary, Failed };

    explicit SingleInstance(const QString &program, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Becomes the running instance, or hands `arguments` to the one that runs. Failed when
    // neither worked (the program then runs on its own, without a channel).
    Role start(const QStringList &arguments);

    // The socket's path and the lock file's path.
    QString serverName() const;
    QString lockFilePath() const;

    // Largest message a start may send, and most arguments taken from one.
    static constexpr qint64 MaxMessageSize = 64 * 1024;
    static constexpr int MaxArguments = 64;

Q_SIGNALS:
    // A later start's arguments (possibly none), on the main thread.
    void argumentsReceived(const QStringList &arguments);

private:
    bool listen();
    bool send(const QStringList &arguments);
    void acceptConnections();

    QString m_program;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};

} // namespace ferrow
