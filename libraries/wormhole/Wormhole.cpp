/*
 * Passes JSON messages between programs through files in a shared group folder, using a
 * distributed notification only as the signal to look. passMessage() wraps the message in an
 * envelope with a fresh serial, stores it in the identifier's single file and then posts. On the
 * other side deliver() reads that file again and calls the listener if the serial is new. A later
 * message replaces an earlier one, so a listener sees the latest state and not necessarily each
 * message.
 */
#include "wormhole/Wormhole.h"

#include "core/DistributedNotificationCenter.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/SecureFile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FERROW_LOG_TAG("Wormhole");

namespace ferrow {

const QString Wormhole::ErrorDomain = QStringLiteral("ferrow.WormholeErrorDomain");

namespace {

const QString IdentifierKey = QStringLiteral("identifier");
const QString SerialKey = QStringLiteral("serial");
const QString MessageKey = QStringLiteral("message");
const QString FileSuffix = QStringLiteral(".json");

// passMessage() uses code 1 for an invalid identifier, 2 for a folder that cannot be had and 3 for
// an oversized message; a failed write returns the error of SecureFile instead.
Error channelError(int code, const QString &description)
{
    return Error(Wormhole::ErrorDomain, code, {{Error::LocalizedDescriptionKey, description}});
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The whole file behind `fd`, or none when it holds more than `limit` bytes.
std::optional<QByteArray> readAtMost(int fd, qint64 limit)
{
    QByteArray bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data came; trying again loses nothing.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return bytes;
        bytes.append(buffer, n);
        // Checked after each block, so memory stays within the limit plus one buffer even if the
        // file keeps growing. Exactly `limit` bytes still pass.
        if (bytes.size() > limit)
            return std::nullopt;
    }
}

} // namespace

// Held by shared pointer so that deliver() can keep an entry alive while its listener removes it
// from the map.
struct Wormhole::Listening
{
    Listener listener;
    ObserverToken token;
    // The serial of the last message handed to the listener, or found when listening began.
    QString lastSerial;
};

Wormhole::Wormhole(QString applicationGroup, QString directory, std::shared_ptr<DistributedNotificationCenter> center,
                   QObject *parent)
    : QObject(parent)
    , m_group(std::move(applicationGroup))
    , m_directory(std::move(directory))
    , m_center(center ? std::move(center) : DistributedNotificationCenter::defaultCenter())
{
}

// The observers' callbacks capture this object, and the shared centre can outlive it, so each
// token is given back here.
Wormhole::~Wormhole()
{
    for (const auto &listening : std::as_const(m_listening))
        m_center->removeObserver(listening->token);
}

// Resolved and created anew on each call. An empty result stands for every failure, and callers
// must test for it before joining a file name.
QString Wormhole::directoryPath() const
{
    if (!Paths::isPlainFileName(m_directory))
        return {};
    const QString container = Paths::groupContainer(m_group);
    if (container.isEmpty())
        return {};
    const QString path = container + QLatin1Char('/') + m_directory;
    if (!Paths::ensureDirectory(path))
        return {};
    return path;
}

// The pattern allows no slash and no leading dot, so the identifier can serve as a file name
// without leading out of the folder: "a.b" passes, "..", ".a" and "a/b" do not.
bool Wormhole::isValidIdentifier(const QString &identifier)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,63}$"));
    return pattern.match(identifier).hasMatch();
}

QString Wormhole::filePath(const QString &identifier) const
{
    if (!isValidIdentifier(identifier))
        return {};
    const QString folder = directoryPath();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + identifier + FileSuffix;
}

// Sender and listener must arrive at the same text, so both derive it here from group, directory
// and identifier.
QString Wormhole::notificationName(const QString &identifier) const
{
    return m_group + QLatin1Char('.') + m_directory + QLatin1Char('.') + identifier;
}

std::optional<Error> Wormhole::passMessage(const QString &identifier, const QJsonValue &message)
{
    if (!isValidIdentifier(identifier))
        return channelError(1, QStringLiteral("Invalid message identifier: ") + identifier);
    const QString path = filePath(identifier);
    if (path.isEmpty())
        return channelError(2, QStringLiteral("The folder of the messages cannot be made: ") + m_group);
    // The new UUID makes two messages with equal contents distinct; without it deliver() would
    // take the second for a repeat.
    const QJsonObject envelope{
        {IdentifierKey, identifier},
        {SerialKey, QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {MessageKey, message},
    };
    // The limit applies to the whole envelope, as it does in readEnvelope(), so a file that the
    // reader would drop for its size is not written.
    const QByteArray bytes = QJsonDocument(envelope).toJson(QJsonDocument::Compact);
    if (bytes.size() > MaximumFileSize)
        return channelError(3, QStringLiteral("The message \"%1\" is larger than %2 bytes").arg(identifier, QString::number(MaximumFileSize)));

    // The file is replaced by a rename; whatever else stands under its name (a link to
    // elsewhere, say) goes first, so that nothing outside the folder is ever written.
    struct stat status {};
    const QByteArray encoded = QFile::encodeName(path);
    // lstat() examines the link itself, where stat() would report the file behind it.
    if (::lstat(encoded.constData(), &status) == 0 && !S_ISREG(status.st_mode)) {
        TLOG_WARN(QStringLiteral("%1 is not a regular file; it is replaced").arg(path));
        // unlink() does not remove folders, so those go to rmdir(), which takes only an empty one.
        if (::unlink(encoded.constData()) != 0 && S_ISDIR(status.st_mode))
            ::rmdir(encoded.constData());
    }
    // The file must be in place before the post, or a listener could wake up and read the previous
    // message.
    if (const auto error = SecureFile::write(path, bytes))
        return error;
    // A failed post is only logged and the call still succeeds, because messageWithIdentifier()
    // can read the stored message.
    if (!m_center->post(notificationName(identifier)))
        TLOG_WARN(QStringLiteral("the message \"%1\" is stored, but its notification could not be posted").arg(identifier));
    return std::nullopt;
}

// Returns the stored envelope only after checking the file's type and size, the JSON, the
// identifier, the serial and the presence of a message. Whatever fails a check is logged and
// treated as no message.
std::optional<Wormhole::Envelope> Wormhole::readEnvelope(const QString &identifier) const
{
    const QString path = filePath(identifier);
    if (path.isEmpty())
        return std::nullopt;
    const auto drop = [&](const QString &reason) -> std::optional<Envelope> {
        TLOG_WARN(QStringLiteral("dropped the message \"%1\": %2").arg(identifier, reason));
        return std::nullopt;
    };

    // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // No file simply means that no message is stored, so this case is not logged. ELOOP below
        // is what O_NOFOLLOW gives for a link.
        if (error == ENOENT)
            return std::nullopt;
        return drop(error == ELOOP ? QStringLiteral("a symbolic link") : systemError(error));
    }
    // Closes the descriptor on each of the many returns below.
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    // Asks about the open descriptor and not the path, so the answer holds for the file being read
    // even if another is renamed into its place meanwhile.
    if (::fstat(fd, &status) != 0)
        return drop(systemError(errno));
    if (!S_ISREG(status.st_mode))
        return drop(QStringLiteral("not a regular file"));
    if (status.st_size > MaximumFileSize)
        return drop(QStringLiteral("%1 bytes, more than %2").arg(status.st_size).arg(MaximumFileSize));
    // The limit is applied again because the file can grow after fstat().
    const std::optional<QByteArray> bytes = readAtMost(fd, MaximumFileSize);
    if (!bytes)
        return drop(QStringLiteral("unreadable or larger than %1 bytes").arg(MaximumFileSize));

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return drop(QStringLiteral("not JSON (%1 at %2)").arg(parseError.errorString()).arg(parseError.offset));
    if (!document.isObject())
        return drop(QStringLiteral("not a message object"));
    const QJsonObject envelope = document.object();
    // A file copied or renamed to another identifier's name still carries its old identifier and
    // is refused.
    if (envelope.value(IdentifierKey) != QJsonValue(identifier))
        return drop(QStringLiteral("it names another identifier"));
    const QJsonValue serial = envelope.value(SerialKey);
    if (!serial.isString() || serial.toString().isEmpty())
        return drop(QStringLiteral("no serial"));
    // Asks for the key and not for a value, since JSON null is a valid message.
    if (!envelope.contains(MessageKey))
        return drop(QStringLiteral("no message"));
    return Envelope{serial.toString(), envelope.value(MessageKey)};
}

// Reading neither removes the file nor marks the message as delivered to a listener.
std::optional<QJsonValue> Wormhole::messageWithIdentifier(const QString &identifier) const
{
    if (auto envelope = readEnvelope(identifier))
        return envelope->message;
    return std::nullopt;
}

// A file that is already gone counts as cleared. Nothing is posted, so listeners are not told.
void Wormhole::clearMessageContents(const QString &identifier)
{
    const QString path = filePath(identifier);
    if (path.isEmpty())
        return;
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        TLOG_WARN(QStringLiteral("cannot remove %1: %2").arg(path, systemError(errno)));
}

void Wormhole::clearAllMessageContents()
{
    const QString folder = directoryPath();
    if (folder.isEmpty())
        return;
    // System includes dangling links, which a plain listing of files leaves out.
    const QStringList names = QDir(folder).entryList({QLatin1Char('*') + FileSuffix}, QDir::Files | QDir::System | QDir::Hidden);
    for (const QString &name : names) {
        const QString identifier = name.chopped(FileSuffix.size());
        // Names that could not have come from passMessage() are left alone: "selection.json" is
        // cleared, ".x.json" is not.
        if (isValidIdentifier(identifier))
            clearMessageContents(identifier);
    }
}

void Wormhole::listenForMessageWithIdentifier(const QString &identifier, Listener listener)
{
    if (!isValidIdentifier(identifier)) {
        TLOG_ERROR(QStringLiteral("cannot listen for an invalid identifier: ") + identifier);
        return;
    }
    // There is one listener per identifier. Without this, the old observer would stay registered
    // after its entry is overwritten, and its token would be lost.
    stopListeningForMessageWithIdentifier(identifier);
    auto listening = std::make_shared<Listening>();
    listening->listener = std::move(listener);
    // What is stored now came before the listener: it is not news.
    if (const auto stored = readEnvelope(identifier))
        listening->lastSerial = stored->serial;
    // m_listening has no lock, so delivery is requested on the thread of this object, the context
    // passed here.
    listening->token = m_center->addObserver(
        notificationName(identifier), this, [this, identifier](const Notification &) { deliver(identifier); },
        NotificationCenter::Delivery::ContextThread);
    m_listening.insert(identifier, listening);
}

void Wormhole::stopListeningForMessageWithIdentifier(const QString &identifier)
{
    if (const auto listening = m_listening.take(identifier))
        m_center->removeObserver(listening->token);
}

void Wormhole::deliver(const QString &identifier)
{
    const auto found = m_listening.constFind(identifier);
    if (found == m_listening.cend())
        return;
    const std::shared_ptr<Listening> listening = *found;
    const auto envelope = readEnvelope(identifier);
    // If two messages are stored before the first notification is handled, that one delivers the
    // second message, and the next finds the same serial and stops here.
    if (!envelope || envelope->serial == listening->lastSerial)
        return;
    // Recorded before the call, so a delivery nested inside the listener does not hand over the
    // same message again.
    listening->lastSerial = envelope->serial;
    // The listener may stop listening, or replace itself, from inside.
    const Listener listener = listening->listener;
    listener(envelope->message);
}

} // namespace ferrow
