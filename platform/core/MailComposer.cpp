#include "MailComposer.h"

#include "Log.h"
#include "UrlOpener.h"
#include "UrlSchemeHandlers.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>

#include <atomic>
#include <mutex>

FERROW_LOG_TAG("MailComposer");

namespace ferrow {

namespace {
std::mutex g_sharedMailComposerMutex;
std::shared_ptr<MailComposer> g_sharedMailComposer;

// The bus has no portal, or the portal offers no Email interface (no backend of the desktop
// implements it).
bool isNoEmailPortal(const QDBusError &error)
{
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownObject:
    case QDBusError::Disconnected:
        return true;
    default:
        return error.name() == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner");
    }
}

// One request of the portal: the call answers with the request's object at once, and that
// object's Response signal tells later how it ended (0 done, 1 cancelled by the user, 2 failed:
// the desktop's backend found no mail program, or could not start it). The object is named
// after the caller's connection and the handle token it sent, so it is listened to before the
// call goes out and no answer slips by.
class PortalRequest : public QObject
{
    Q_OBJECT

public:
    enum Response : uint { Success = 0, Cancelled = 1, Failed = 2 };

    PortalRequest(QDBusConnection bus, std::function<void(uint)> done)
        : m_bus(std::move(bus))
        , m_done(std::move(done))
    {
    }

    // The object the portal will make for `token`.
    static QString expectedPath(const QDBusConnection &bus, const QString &token)
    {
        QString sender = bus.baseService().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        return QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + QLatin1Char('/') + token;
    }

    void listen(const QString &path)
    {
        if (path == m_path)
            return;
        stopListening();
        m_path = path;
        m_bus.connect(PortalMailComposer::Service, m_path, RequestInterface, QStringLiteral("Response"), this,
                      SLOT(response(uint, QVariantMap)));
    }

    // The portal has the message: an answer that does not come within the bound (a dialog of
    // the desktop left open) counts as taken.
    void awaitResponse()
    {
        QTimer::singleShot(PortalMailComposer::CallTimeoutMs, this, [this] {
            TLOG_INFO(QStringLiteral("the desktop's mail portal gave no answer: taken as asked"));
            finish(Success);
        });
    }

    bool isFinished() const { return !m_done; }

    void stopListening()
    {
        if (!m_path.isEmpty())
            m_bus.disconnect(PortalMailComposer::Service, m_path, RequestInterface, QStringLiteral("Response"), this,
                             SLOT(response(uint, QVariantMap)));
        m_path.clear();
    }

public Q_SLOTS:
    void response(uint code, const QVariantMap &)
    {
        finish(code);
    }

private:
    static inline const QString RequestInterface = QStringLiteral("org.freedesktop.portal.Request");

    void finish(uint code)
    {
        if (!m_done)
            return;
        stopListening();
        const auto done = std::move(m_done);
        m_done = nullptr;
        done(code);
        deleteLater();
    }

    QDBusConnection m_bus;
    std::function<void(uint)> m_done;
    QString m_path;
};

std::atomic<quint64> g_nextHandleToken{1};
} // namespace

std::shared_ptr<MailComposer> MailComposer::shared()
{
    std::lock_guard lock(g_sharedMailComposerMutex);
    if (!g_sharedMailComposer)
        g_sharedMailComposer = std::make_shared<PortalMailComposer>();
    return g_sharedMailComposer;
}

void MailComposer::setShared(std::shared_ptr<MailComposer> composer)
{
    std::lock_guard lock(g_sharedMailComposerMutex);
    g_sharedMailComposer = std::move(composer);
}

QUrl MailComposer::mailtoURL(const QString &body)
{
    return QUrl(QStringLiteral("mailto:?body=") + QString::fromLatin1(QUrl::toPercentEncoding(body)), QUrl::StrictMode);
}

const QString PortalMailComposer::Service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalMailComposer::ObjectPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString PortalMailComposer::Interface = QStringLiteral("org.freedesktop.portal.Email");

PortalMailComposer::PortalMailComposer(QDBusConnection bus)
    : m_bus(std::move(bus))
{
}

void PortalMailComposer::compose(const QString &body, Done done)
{
    if (!m_bus.isConnected()) {
        composeWithOpener(body, done);
        return;
    }
    const QString token = QStringLiteral("ferrow_mail_%1").arg(g_nextHandleToken++);
    auto *request = new PortalRequest(m_bus, [done](uint code) {
        if (code == PortalRequest::Failed)
            TLOG_WARN(QStringLiteral("the desktop's mail portal started no mail program"));
        if (done)
            done(code != PortalRequest::Failed);
    });
    request->listen(PortalRequest::expectedPath(m_bus, token));
    QDBusMessage call = QDBusMessage::createMethodCall(Service, ObjectPath, Interface, QStringLiteral("ComposeEmail"));
    // No parent window: the portal's own dialog stands alone.
    call << QString() << QVariantMap{{QStringLiteral("body"), body}, {QStringLiteral("handle_token"), token}};
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, CallTimeoutMs));
    // The request ends itself once answered, which may come before this reply.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [body, done, request = QPointer<PortalRequest>(request)](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (!reply.isError()) {
            // A portal that does not know handle tokens names the request its own way.
            if (request && !request->isFinished()) {
                request->listen(reply.value().path());
                request->awaitResponse();
            }
            return;
        }
        if (request) {
            request->stopListening();
            request->deleteLater();
        }
        if (isNoEmailPortal(reply.error())) {
            TLOG_INFO(QStringLiteral("the desktop offers no mail portal: the message goes as a mailto: link"));
            composeWithOpener(body, done);
            return;
        }
        // The portal is there and refused: a mailto: link would put the body where every local
        // user can read it, for a mail program that most likely fails alike.
        TLOG_WARN(QStringLiteral("the desktop's mail portal failed: %1").arg(reply.error().message()));
        if (done)
            done(false);
    });
}

void PortalMailComposer::composeWithOpener(const QString &body, const Done &done)
{
    // Without a program for mailto: links, xdg-open would hand the link to whatever it finds
    // (a browser, or nothing) and say nothing to us: no mail program is no mail program.
    if (!UrlSchemeHandlers::shared()->defaultHandler(QStringLiteral("mailto"))) {
        TLOG_WARN(QStringLiteral("the desktop has no program for mailto: links"));
        if (done)
            done(false);
        return;
    }
    const bool asked = UrlOpener::shared()->open(mailtoURL(body));
    if (done)
        done(asked);
}

} // namespace ferrow

#include "MailComposer.moc"
