#include "MailComposer.h"

#include "Log.h"
#include "UrlOpener.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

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
    QDBusMessage call = QDBusMessage::createMethodCall(Service, ObjectPath, Interface, QStringLiteral("ComposeEmail"));
    // No parent window: the portal's own dialog stands alone.
    call << QString() << QVariantMap{{QStringLiteral("body"), body}};
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, CallTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [body, done](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (!reply.isError()) {
            if (done)
                done(true);
            return;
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
    const bool asked = UrlOpener::shared()->open(mailtoURL(body));
    if (done)
        done(asked);
}

} // namespace ferrow
