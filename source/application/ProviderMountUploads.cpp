/*
 * Adds up the files and bytes that the file provider's mounts still have to upload, using
 * asynchronous D-Bus calls. One call lists the domains, then one call per domain asks for its
 * counts, and the replies meet in a shared tally that answers when the last one is in. Failures
 * are logged or passed over and count as nothing waiting, so the caller gets an answer in either
 * case but cannot tell a failure from an idle provider.
 */
#include "ProviderMountUploads.h"

#include "core/Log.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include <memory>

FERROW_LOG_TAG("ProviderMountUploads");

namespace ferrow {

const QString ProviderMountUploads::ServiceName = QStringLiteral("com.brindlecove.ferrow.FileProvider");
const QString ProviderMountUploads::RegistryPath = QStringLiteral("/com/brindlecove/ferrow/FileProvider");
const QString ProviderMountUploads::RegistryInterface = QStringLiteral("com.brindlecove.ferrow.FileProvider");
const QString ProviderMountUploads::DomainInterface = QStringLiteral("com.brindlecove.ferrow.FileProvider.Domain");

namespace {

// Calls `method` and hands its reply (an error reply too) to `done` once, on this thread.
void callAsync(QDBusConnection &bus, QDBusMessage call, int timeoutMs, std::function<void(const QDBusMessage &)> done)
{
    // Without this the bus could launch the provider just to answer the question; a provider that
    // is not running should give an error reply instead.
    call.setAutoStartService(false);
    // The watcher has no parent, so it stays alive until its handler has run and then deletes
    // itself.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [done = std::move(done)](QDBusPendingCallWatcher *w) {
        done(w->reply());
        w->deleteLater();
    });
}

} // namespace

ProviderMountUploads::ProviderMountUploads(QDBusConnection bus, int timeoutMs)
    : m_bus(std::move(bus))
    , m_timeoutMs(timeoutMs)
{
}

void ProviderMountUploads::waiting(std::function<void(Waiting)> answer)
{
    // Here the answer runs before waiting() returns; with a connected bus it comes later, from a
    // reply handler. Callers must cope with both.
    if (!m_bus.isConnected()) {
        answer({});
        return;
    }
    QDBusMessage domains = QDBusMessage::createMethodCall(ServiceName, RegistryPath, RegistryInterface, QStringLiteral("Domains"));
    // The handler takes copies of the connection and the timeout instead of this, so a reply may
    // arrive after the object is gone.
    QDBusConnection bus = m_bus;
    const int timeoutMs = m_timeoutMs;
    callAsync(m_bus, domains, m_timeoutMs, [bus, timeoutMs, answer = std::move(answer)](const QDBusMessage &reply) mutable {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            // ServiceUnknown just means that the provider is not running, so it is not worth a
            // warning. The answer is the same empty one for every failure.
            if (reply.errorName() != QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"))
                TLOG_WARN(QStringLiteral("the file provider did not list its domains: ") + reply.errorMessage());
            answer({});
            return;
        }
        const QVariantMap served = qdbus_cast<QVariantMap>(reply.arguments().first());
        // With no domains there would be no reply to count down on, and the answer would never be
        // given.
        if (served.isEmpty()) {
            answer({});
            return;
        }
        struct Sum
        {
            Waiting total;
            qsizetype left = 0;
            std::function<void(Waiting)> answer;
        };
        // The count is set to the number of domains before the first call goes out, and the
        // handlers share ownership of the tally, which lives until the last of them is gone.
        auto sum = std::make_shared<Sum>(Sum{{}, served.size(), std::move(answer)});
        for (auto it = served.cbegin(); it != served.cend(); ++it) {
            const QString path = qdbus_cast<QDBusObjectPath>(it.value()).path();
            QDBusMessage pending = QDBusMessage::createMethodCall(ServiceName, path, DomainInterface, QStringLiteral("PendingUploads"));
            callAsync(bus, pending, timeoutMs, [sum, domain = it.key()](const QDBusMessage &counts) {
                if (counts.type() == QDBusMessage::ReplyMessage && counts.arguments().size() >= 2) {
                    sum->total.files += counts.arguments().at(0).toLongLong();
                    sum->total.bytes += counts.arguments().at(1).toLongLong();
                } else {
                    TLOG_WARN(QStringLiteral("the mount of %1 did not say what it has to upload: %2")
                                  .arg(domain, counts.errorMessage()));
                }
                // A failed domain counts down too, or the answer would never come. With two
                // domains, one replying 3 files and 500 bytes and the other an error, left goes 2,
                // 1, 0 and the answer is 3 files and 500 bytes.
                if (--sum->left == 0)
                    sum->answer(sum->total);
            });
        }
    });
}

} // namespace ferrow
