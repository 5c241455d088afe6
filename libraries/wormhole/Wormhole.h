#pragma once

#include "core/Error.h"

#include <QHash>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ferrow {

class DistributedNotificationCenter;

// A channel of messages between processes of one user through files in an application
// group's container. Each message has an identifier ("selection", "target", ...) and a JSON
// value; the last message of each identifier stays in its file, readable on demand, until it
// is replaced or cleared. Passing a message writes the file and then posts the distributed
// notification of its identifier, on which the listeners of other processes (and of this one)
// read it.
//
//   Wormhole wormhole(QStringLiteral("group.com.brindlecove.FerrowOSX"), QStringLiteral("wormhole"));
//   wormhole.listenForMessageWithIdentifier(QStringLiteral("target"), [](const QJsonValue &message) { ... });
//   wormhole.passMessage(QStringLiteral("selection"), QJsonObject{...});
//
// On disk: <container>/<directory>/<identifier>.json, user-only (folder 0700, files 0600),
// each written atomically as {"identifier": …, "serial": <unique text>, "message": <value>}.
// Any process of the user can put anything there, so reading takes what it finds as hostile:
// only a regular file (never through a symbolic link, and a FIFO or device is refused without
// waiting on it), at most MaximumFileSize bytes, JSON of exactly that form for that identifier.
// Whatever else is found is logged and read as no message.
//
// A listener sees a message once: the serial of each delivered message (and of the message
// already stored when listening began) is remembered, so a notification that brings nothing
// new is ignored. Two messages passed in quick succession may reach a listener as the later
// one only: the channel keeps the last message of each identifier, not a queue.
//
// The object belongs to the thread that made it, which must run an event loop for listeners.
class Wormhole : public QObject
{
    Q_OBJECT

public:
    static const QString ErrorDomain; // "ferrow.WormholeErrorDomain"
    static constexpr qint64 MaximumFileSize = 1024 * 1024;

    // `applicationGroup`: "group." and a plain name; `directory`: a plain folder name inside
    // the group's container. `center`: the session's distributed notifications when null.
    Wormhole(QString applicationGroup, QString directory,
             std::shared_ptr<DistributedNotificationCenter> center = nullptr, QObject *parent = nullptr);
    ~Wormhole() override;

    const QString &applicationGroup() const { return m_group; }
    const QString &directory() const { return m_directory; }
    // The folder of the message files; empty when the group's container cannot be made.
    QString directoryPath() const;
    // The file of an identifier's last message; empty for an identifier that cannot be one.
    QString filePath(const QString &identifier) const;
    // Letters, digits, '.', '_' and '-', at most 64 of them, not starting with '.'.
    static bool isValidIdentifier(const QString &identifier);
    // The distributed notification posted for a new message: "<group>.<directory>.<identifier>".
    QString notificationName(const QString &identifier) const;

    // Stores `message` as the identifier's last message and notifies the listeners. An error
    // when the identifier is invalid, the message too large or the file cannot be written;
    // the notification is only logged when it cannot be posted (the message is stored).
    std::optional<Error> passMessage(const QString &identifier, const QJsonValue &message);
    // The identifier's last message; none when there is none, or what is there is not one.
    std::optional<QJsonValue> messageWithIdentifier(const QString &identifier) const;
    void clearMessageContents(const QString &identifier);
    // Every identifier's file.
    void clearAllMessageContents();

    using Listener = std::function<void(const QJsonValue &message)>;
    // Calls `listener` on this object's thread with each message passed under `identifier`
    // from now on, by any process of the user. A message stored before is not delivered. One
    // listener per identifier: a second call replaces the first.
    void listenForMessageWithIdentifier(const QString &identifier, Listener listener);
    void stopListeningForMessageWithIdentifier(const QString &identifier);

private:
    struct Envelope
    {
        QString serial;
        QJsonValue message;
    };
    std::optional<Envelope> readEnvelope(const QString &identifier) const;
    void deliver(const QString &identifier);

    struct Listening;
    QString m_group;
    QString m_directory;
    std::shared_ptr<DistributedNotificationCenter> m_center;
    QHash<QString, std::shared_ptr<Listening>> m_listening;
};

} // namespace ferrow
