#include "GvfsMounter.h"

#include "Log.h"
#include "ProcessLauncher.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrl>

#include <mutex>

#include <unistd.h>

FERROW_LOG_TAG("GvfsMounter");

namespace ferrow {

// The bus forms of a mount descriptor, (aya{sv}) with byte-string values, and of the
// mount's question asker, (so).
struct GvfsBusMountDescriptor
{
    QByteArray mountPrefix;
    QVariantMap items;
};

struct GvfsBusMountSource
{
    QString dbusId;
    QDBusObjectPath objectPath;
};

} // namespace ferrow

Q_DECLARE_METATYPE(ferrow::GvfsBusMountDescriptor)
Q_DECLARE_METATYPE(ferrow::GvfsBusMountSource)

namespace ferrow {

QDBusArgument &operator<<(QDBusArgument &argument, const GvfsBusMountDescriptor &descriptor)
{
    argument.beginStructure();
    argument << descriptor.mountPrefix;
    argument.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QDBusVariant>());
    for (auto it = descriptor.items.cbegin(); it != descriptor.items.cend(); ++it) {
        argument.beginMapEntry();
        argument << it.key() << QDBusVariant(it.value());
        argument.endMapEntry();
    }
    argument.endMap();
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, GvfsBusMountDescriptor &descriptor)
{
    argument.beginStructure();
    argument >> descriptor.mountPrefix >> descriptor.items;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const GvfsBusMountSource &source)
{
    argument.beginStructure();
    argument << source.dbusId << source.objectPath;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, GvfsBusMountSource &source)
{
    argument.beginStructure();
    argument >> source.dbusId >> source.objectPath;
    argument.endStructure();
    return argument;
}

const QString GvfsMounter::DaemonService = QStringLiteral("org.gtk.vfs.Daemon");
const QString GvfsMounter::MountTrackerPath = QStringLiteral("/org/gtk/vfs/mounttracker");
const QString GvfsMounter::MountTrackerInterface = QStringLiteral("org.gtk.vfs.MountTracker");
const QString GvfsMounter::MountOperationInterface = QStringLiteral("org.gtk.vfs.MountOperation");

namespace {

// Characters gvfs leaves as they are in the values of a FUSE folder name, besides the
// unreserved ones and UTF-8.
const QByteArray FuseNameKept = QByteArrayLiteral("$&'()*+");

QString escapeFuseValue(const QString &value)
{
    QByteArray out;
    for (const char c : value.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z')
            || (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (unreserved || byte >= 0x80 || FuseNameKept.contains(c))
            out.append(c);
        else
            out.append('%').append(QByteArray::number(byte, 16).toUpper().rightJustified(2, '0'));
    }
    return QString::fromUtf8(out);
}

bool isPlainKey(const QString &key)
{
    if (key.isEmpty())
        return false;
    for (const QChar c : key) {
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != QLatin1Char('-') && c != QLatin1Char('_'))
            return false;
    }
    return true;
}

} // namespace

QString GvfsMountDescriptor::fuseName() const
{
    QStringList parts;
    for (auto it = items.cbegin(); it != items.cend(); ++it) // QMap: sorted by key, as gvfs keeps them
        parts.append(it.key() + QLatin1Char('=') + escapeFuseValue(it.value()));
    return type + QLatin1Char(':') + parts.join(QLatin1Char(','));
}

std::optional<GvfsMountDescriptor> GvfsMountDescriptor::fromFuseName(const QString &name)
{
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    GvfsMountDescriptor descriptor;
    descriptor.type = name.left(colon);
    if (!isPlainKey(descriptor.type))
        return std::nullopt;
    const QString rest = name.mid(colon + 1);
    if (rest.isEmpty())
        return descriptor;
    for (const QString &part : rest.split(QLatin1Char(','))) {
        const qsizetype equals = part.indexOf(QLatin1Char('='));
        if (equals <= 0)
            return std::nullopt;
        const QString key = part.left(equals);
        if (!isPlainKey(key) || key == QLatin1String("type") || descriptor.items.contains(key))
            return std::nullopt;
        descriptor.items.insert(key, QString::fromUtf8(QByteArray::fromPercentEncoding(part.mid(equals + 1).toUtf8())));
    }
    return descriptor;
}

namespace {

// The object on the session bus that answers the questions gvfs asks while it mounts: the
// password once, every other question with "aborted". It lives as long as one mount request.
class MountOperation : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gtk.vfs.MountOperation")

public:
    MountOperation(QString user, QString password)
        : m_user(std::move(user))
        , m_password(std::move(password))
    {
    }

public Q_SLOTS:
    bool AskPassword(const QString &message, const QString &defaultUser, const QString &defaultDomain, uint flags,
                     bool &aborted, QString &password, QString &username, QString &domain, bool &anonymous,
                     uint &passwordSave)
    {
        Q_UNUSED(defaultUser)
        Q_UNUSED(defaultDomain)
        Q_UNUSED(flags)
        anonymous = false;
        passwordSave = 0; // never: the program keeps the password in its own keychain item
        domain = QString();
        username = m_user;
        // One answer only: asking again means the password was refused, and answering again
        // would only repeat the refusal.
        if (m_answered || !fromOwnUser()) {
            TLOG_WARN(QStringLiteral("password question not answered: %1").arg(message));
            aborted = true;
            return true;
        }
        m_answered = true;
        aborted = false;
        password = m_password;
        return true;
    }

    bool AskQuestion(const QString &message, const QStringList &choices, bool &aborted, uint &choice)
    {
        Q_UNUSED(choices)
        TLOG_WARN(QStringLiteral("question declined: %1").arg(message));
        aborted = true;
        choice = 0;
        return true;
    }

    bool ShowProcesses(const QString &message, const QStringList &choices, const QList<int> &processes,
                       bool &aborted, uint &choice)
    {
        Q_UNUSED(message)
        Q_UNUSED(choices)
        Q_UNUSED(processes)
        aborted = true;
        choice = 0;
        return true;
    }

    void ShowUnmountProgress(const QString &, qlonglong, qlonglong) {}
    void Aborted() {}

private:
    bool fromOwnUser() const
    {
        if (!calledFromDBus())
            return false;
        QDBusConnectionInterface *bus = connection().interface();
        if (!bus)
            return false;
        const QDBusReply<uint> uid = bus->serviceUid(message().service());
        return uid.isValid() && uid.value() == ::getuid();
    }

    QString m_user;
    QString m_password;
    bool m_answered = false;
};

QString randomToken()
{
    return QString::number(QRandomGenerator::system()->generate64(), 16)
        + QString::number(QRandomGenerator::system()->generate64(), 16);
}

} // namespace

GvfsMounter::GvfsMounter(QDBusConnection bus, std::shared_ptr<ProcessLauncher> launcher)
    : m_bus(std::move(bus))
    , m_launcher(std::move(launcher))
{
    registerDBusTypes();
}

GvfsMounter::~GvfsMounter() = default;

void GvfsMounter::registerDBusTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<GvfsBusMountDescriptor>();
        qDBusRegisterMetaType<GvfsBusMountSource>();
    });
}

void GvfsMounter::mount(const GvfsMountDescriptor &descriptor, const QString &password, std::chrono::milliseconds timeout,
                        MountCompletion completion)
{
    if (!m_bus.isConnected()) {
        completion(QStringLiteral("the session bus is not available"));
        return;
    }
    auto *operation = new MountOperation(descriptor.items.value(QStringLiteral("user")), password);
    const QString path = QStringLiteral("/com/brindlecove/ferrow/MountOperation/") + randomToken();
    if (!m_bus.registerObject(path, operation, QDBusConnection::ExportAllSlots)) {
        delete operation;
        completion(QStringLiteral("the mount's question object could not be registered"));
        return;
    }

    // GLib's byte strings carry their terminating NUL on the bus; without it gvfs reads "".
    const auto byteString = [](const QString &text) { return text.toUtf8().append('\0'); };
    GvfsBusMountDescriptor busDescriptor;
    busDescriptor.mountPrefix = byteString(QStringLiteral("/"));
    busDescriptor.items.insert(QStringLiteral("type"), byteString(descriptor.type));
    for (auto it = descriptor.items.cbegin(); it != descriptor.items.cend(); ++it)
        busDescriptor.items.insert(it.key(), byteString(it.value()));
    GvfsBusMountSource source{m_bus.baseService(), QDBusObjectPath(path)};

    QDBusMessage call = QDBusMessage::createMethodCall(DaemonService, MountTrackerPath, MountTrackerInterface,
                                                       QStringLiteral("MountLocation"));
    call << QVariant::fromValue(busDescriptor) << QVariant::fromValue(source);
    const QDBusPendingCall pending = m_bus.asyncCall(call, int(timeout.count()));
    auto *watcher = new QDBusPendingCallWatcher(pending);
    QDBusConnection bus = m_bus;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, operation, path, bus, completion](QDBusPendingCallWatcher *) mutable {
                         bus.unregisterObject(path);
                         operation->deleteLater();
                         watcher->deleteLater();
                         if (watcher->isError()) {
                             const QDBusError error = watcher->error();
                             completion(error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout
                                            ? QStringLiteral("no answer in time")
                                            : error.message());
                             return;
                         }
                         completion(std::nullopt);
                     });
}

GvfsMounter::UnmountOutcome GvfsMounter::unmount(const QString &mountPath, std::chrono::milliseconds timeout)
{
    ProcessRequest request;
    request.program = QStringLiteral("gio");
    request.arguments = {QStringLiteral("mount"), QStringLiteral("-u"), mountPath};
    request.environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    const auto launcher = m_launcher ? m_launcher : ProcessLauncher::shared();
    const ProcessResult result = launcher->run(request, timeout);
    UnmountOutcome outcome;
    if (result.succeeded()) {
        outcome.unmounted = true;
        return outcome;
    }
    const QString errors = QString::fromUtf8(result.standardError).trimmed();
    outcome.reason = result.error ? result.error->localizedDescription() : errors.section(QLatin1Char('\n'), -1);
    outcome.busy = errors.contains(QLatin1String("busy"), Qt::CaseInsensitive);
    return outcome;
}

} // namespace ferrow

#include "GvfsMounter.moc"
