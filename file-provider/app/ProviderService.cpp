/*
 * Publishes file-provider domains on D-Bus: one registry object adds, removes and lists them, and
 * each served domain has its own object that passes calls on to its extension. An entry in
 * m_served ties together the extension's host, that bus object and, where a mount root is set and
 * FUSE is available, a mount. Mounts stop asynchronously, so a stopping one moves to m_stopping,
 * and work that must come after it waits in m_afterStops by way of whenStopped(). Adding, removing
 * and signing out go through that queue. setMountRoot() has to be called before start() if the
 * domains served at start are to be mounted.
 */
#include "ProviderService.h"

#include "app/DomainRegistration.h"
#include "common/CommonError.h"
#include "common/OAuthManager.h"
#include "common/SharedContainer.h"
#include "extension/Extension.h"
#include "extension/ExtensionServiceSource.h"
#include "extension/FerrowItemCache.h"
#include "extension/FerrowItemIdentifier.h"
#include "extension/VolumeStore.h"
#include "mount/desktop/AuthenticationPrompt.h"
#include "mount/desktop/DesktopThumbnails.h"
#include "mount/kernel/FuseMount.h"

#include "fileprovider/FileProviderError.h"
#include "fileprovider/Manager.h"

#include "KVTOAuthCredential.h"

#include "core/Dispatch.h"
#include "core/DistributedNotificationCenter.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "core/UserNotifications.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QDBusMetaType>
#include <QPointer>

#include <algorithm>
#include <mutex>

FERROW_LOG_TAG("ProviderService");

namespace ferrow::provider {

using fileprovider::FileProviderError;

const QString ProviderService::ServiceName = QStringLiteral("com.brindlecove.ferrow.FileProvider");
const QString ProviderService::ObjectPath = QStringLiteral("/com/brindlecove/ferrow/FileProvider");
// Ends in a dot because errorName() appends a short name to it for D-Bus error replies. Errors
// built in this service use it bare, as their domain.
const QString ProviderService::ErrorPrefix = QStringLiteral("com.brindlecove.ferrow.FileProvider.Error.");
const QString ProviderService::LogoutNotification = QStringLiteral("com.brindlecove.ferrow.macos.classic.did.logout");

namespace {

// The bound of the mount's store of waiting uploads: the shared defaults' "WaitingUploadsLimitMB"
// (mebibytes) when set above 0, else the mount's own.
quint64 waitingLimit()
{
    const UserDefaults *defaults = common::SharedContainer::sharedContainer();
    // A missing container, an unset key and a negative value all end at the default below. The
    // shift turns mebibytes into bytes: 512 becomes 536,870,912.
    const qint64 mebibytes = defaults ? defaults->integerForKey(QStringLiteral("WaitingUploadsLimitMB")) : 0;
    return mebibytes > 0 ? quint64(mebibytes) << 20 : FuseMount::DefaultWaitingLimit;
}

QString errorName(const QString &name)
{
    return ProviderService::ErrorPrefix + name;
}

// Keeps order and duplicates. The thumbnail callback converts the other way with
// FerrowItemIdentifier(identifier).id().
std::vector<fileprovider::ItemIdentifier> systemIdentifiers(const QStringList &identifiers)
{
    std::vector<fileprovider::ItemIdentifier> result;
    for (const QString &id : identifiers)
        result.push_back(FerrowItemIdentifier(std::optional<QString>(id)).systemIdentifier());
    return result;
}

} // namespace

// --- one domain ---------------------------------------------------------------------------

ProviderDomainObject::ProviderDomainObject(ProviderService *service, QString domain)
    : m_service(service)
    , m_domain(std::move(domain))
{
}

// Must run inside a D-Bus call, since the error goes to the call being handled. On null the error
// reply has been sent already, so the caller just returns; Qt D-Bus ignores the return value and
// output parameters after sendErrorReply().
std::shared_ptr<Extension> ProviderDomainObject::extensionOrError()
{
    auto extension = m_service->extension(m_domain);
    if (!extension)
        sendErrorReply(errorName(QStringLiteral("DomainUnusable")), QStringLiteral("%1 is not served any more.").arg(m_domain));
    return extension;
}

QList<QVariantMap> ProviderDomainObject::CurrentTransfers(const QString &type, const QString &action)
{
    QList<QVariantMap> answer;
    const auto extension = extensionOrError();
    if (!extension)
        return answer;
    for (const common::Transfer &transfer : ExtensionServiceSource(extension).currentTransfers(type, action)) {
        answer.append(QVariantMap{{QStringLiteral("transferID"), transfer.transferID},
                                  {QStringLiteral("parentID"), transfer.parentID},
                                  {QStringLiteral("name"), transfer.name},
                                  {QStringLiteral("action"), ExtensionServiceSource::actionName(transfer.action)}});
    }
    return answer;
}

QString ProviderDomainObject::ExportLog()
{
    const auto extension = extensionOrError();
    if (!extension)
        return {};
    const fileprovider::Result<QString> path = ExtensionServiceSource(extension).exportLog();
    if (!path) {
        sendErrorReply(errorName(QStringLiteral("ExportFailed")), path.error().localizedDescription());
        return {};
    }
    return *path;
}

// Answers after it has returned: with the reply delayed, Qt ignores the slot's own return value
// and output map, and the completion callback sends both maps instead.
QVariantMap ProviderDomainObject::FetchThumbnails(const QStringList &identifiers, double width, double height, QVariantMap &)
{
    const auto extension = extensionOrError();
    if (!extension)
        return {};
    setDelayedReply(true);
    // Shared by the two callbacks, which may run after this call has returned. The mutex guards
    // both maps, so the callbacks need not run on this thread.
    struct Collected
    {
        std::mutex mutex;
        QVariantMap images;
        QVariantMap errors;
    };
    auto collected = std::make_shared<Collected>();
    // Any caller on the bus may ask: the items of one call and the length of an identifier are
    // bounded, and what lies beyond is answered as an error without asking the service.
    QStringList fetched;
    // The length test comes first, so an over-long identifier does not use up one of the places. A
    // repeated identifier takes a place each time it appears.
    for (const QString &id : identifiers) {
        if (id.size() > ProviderService::MaxIdentifierLength) {
            collected->errors.insert(id, FileProviderError::describe(FileProviderError::nonExistentItem(fileprovider::ItemIdentifier(id))));
        } else if (fetched.size() >= ProviderService::MaxThumbnailsPerCall) {
            collected->errors.insert(id, QStringLiteral("Not fetched: at most %1 thumbnails per call.").arg(ProviderService::MaxThumbnailsPerCall));
        } else {
            fetched.append(id);
        }
    }
    if (!collected->errors.isEmpty())
        TLOG_WARN(QStringLiteral("FetchThumbnails: %1 of %2 identifiers refused").arg(collected->errors.size()).arg(identifiers.size()));
    // message() and connection() belong to the call being handled and mean nothing once the slot
    // returns, so copies go to the callback that replies.
    const QDBusMessage request = message();
    QDBusConnection bus = connection();
    extension->fetchThumbnails(
        systemIdentifiers(fetched), width, height,
        [collected](const fileprovider::ItemIdentifier &identifier, const std::optional<QByteArray> &image, const std::optional<Error> &error) {
            // The caller knows items by this form of the identifier, so the maps are keyed by it
            // rather than by the system identifier.
            const QString id = FerrowItemIdentifier(identifier).id();
            std::lock_guard lock(collected->mutex);
            // An item that comes back with neither image nor error is listed under the errors with
            // an empty text, so the caller still sees it was answered.
            if (image)
                collected->images.insert(id, *image);
            else
                collected->errors.insert(id, error ? common::describeFailure(*error) : QString());
        },
        [collected, request, bus](const std::optional<Error> &) mutable {
            std::lock_guard lock(collected->mutex);
            // The values follow the slot's signature: the return value (images) first, then the
            // output parameter (errors). The reply depends on this callback even when no
            // identifier was left to fetch.
            bus.send(request.createReply(QVariantList{collected->images, collected->errors}));
        });
    return {};
}

void ProviderDomainObject::PerformAction(const QString &action, const QStringList &identifiers)
{
    const auto extension = extensionOrError();
    if (!extension)
        return;
    std::optional<Error> failure;
    // Relies on the completion having run by the time performAction() returns: it writes to a
    // local through a reference, and the next statement reads that local.
    extension->performAction(action, systemIdentifiers(identifiers), [&failure](const std::optional<Error> &error) { failure = error; });
    if (!failure)
        return;
    // An action the extension does not know gets its own error name, so a caller can tell it from
    // an action that was tried and failed.
    const bool unsupported = failure->domain() == FileProviderError::CocoaDomain && failure->code() == FileProviderError::FeatureUnsupported;
    sendErrorReply(errorName(unsupported ? QStringLiteral("Unsupported") : QStringLiteral("Failed")), common::describeFailure(*failure));
}

// Returns the number of files; the bytes and the failed names go out through the references. It
// asks serves() rather than extension(), so a disconnected domain that still has its entry gets an
// answer instead of an error.
uint ProviderDomainObject::PendingUploads(qulonglong &bytes, QStringList &failedNames)
{
    if (!m_service->serves(m_domain)) {
        sendErrorReply(errorName(QStringLiteral("DomainUnusable")), QStringLiteral("%1 is not served any more.").arg(m_domain));
        return 0;
    }
    const FuseMountPending pending = m_service->pendingUploads(m_domain);
    bytes = pending.bytes;
    failedNames = pending.failed;
    return pending.files;
}

// --- the registry -------------------------------------------------------------------------

ProviderService::ProviderService(QDBusConnection connection, fileprovider::ExtensionFactory factory, QObject *parent)
    : QObject(parent)
    , m_connection(std::move(connection))
    , m_factory(std::move(factory))
{
    // Qt D-Bus can marshal the list of maps that CurrentTransfers() returns only once the type is
    // registered, so this comes before any domain object is exported.
    qDBusRegisterMetaType<QList<QVariantMap>>();
}

ProviderService::~ProviderService()
{
    DistributedNotificationCenter::defaultCenter()->removeObserver(m_logoutObservation);
    if (m_signInObservation.isValid())
        DistributedNotificationCenter::defaultCenter()->removeObserver(m_signInObservation);
    if (m_serviceEndObservation != 0)
        fileprovider::Manager::removeServiceEndObserver(m_serviceEndObservation);
    // Released before its mounts reported: each is waited for here, on this thread, which runs
    // nothing else meanwhile; work waiting for them goes with the service.
    m_afterStops.clear();
    // Ends because stopServing() erases the entry it is given. Mounts that have not reported by
    // then are left in m_stopping for the loop below.
    while (!m_served.empty())
        stopServing(m_served.begin()->first);
    for (Stopping &stopping : m_stopping) {
        // The mount goes before its host is invalidated, because it asks the extension until it is
        // gone.
        stopping.mount->unmount();
        // Null for a domain that left service by itself: leftService() hands over the mount
        // without the host.
        if (stopping.host)
            stopping.host->invalidate();
    }
    m_stopping.clear();
    m_connection.unregisterObject(ObjectPath);
    m_connection.unregisterService(ServiceName);
}

// An empty root means domains are served without a mount. The prompt is made once and shared by
// the mounts; domains already served are not remounted.
void ProviderService::setMountRoot(const QString &root)
{
    m_mountRoot = root;
    if (!m_prompt)
        m_prompt = std::make_shared<AuthenticationPrompt>();
}

// Joins without checking the name; mount() refuses an identifier that is not a plain file name
// before it touches the folder.
QString ProviderService::mountFolder(const QString &domain) const
{
    return m_mountRoot.isEmpty() ? QString() : QDir(m_mountRoot).filePath(domain);
}

// Returns false, with the reason, when the bus is missing or the path or name is taken; no
// observer is set and no domain served then. A single domain that cannot be served is logged and
// does not fail the start.
bool ProviderService::start(QString *reason, bool serveRegistered)
{
    const auto fail = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (!m_connection.isConnected())
        return fail(QStringLiteral("no session bus"));
    // The object is exported before the name is claimed, so a client that sees the name appear
    // finds the object there.
    if (!m_connection.registerObject(ObjectPath, this, QDBusConnection::ExportScriptableSlots))
        return fail(QStringLiteral("%1 is taken in this process").arg(ObjectPath));
    // Fails when another process owns the name, which keeps two services from serving the same
    // domains on one bus.
    if (!m_connection.registerService(ServiceName))
        return fail(QStringLiteral("%1 is served already").arg(ServiceName));

    m_logoutObservation = DistributedNotificationCenter::defaultCenter()->addObserver(LogoutNotification, this, [this](const Notification &) { logoutNotified(); });
    m_serviceEndObservation = fileprovider::Manager::addServiceEndObserver([this](const fileprovider::Domain &domain) {
        // Copies the identifier, as the domain is passed by reference, and moves the work to this
        // object's thread, where m_served is used.
        dispatchTo(this, [this, identifier = domain.identifier] { leftService(identifier); });
    });
    if (!serveRegistered)
        return true;
    for (const fileprovider::Domain &domain : fileprovider::Manager::domains()) {
        const auto manager = fileprovider::Manager::forDomain(domain);
        // A disconnected domain stays registered but is not served, here or after a sign-in.
        if (!manager || manager->isDisconnected())
            continue;
        if (const auto error = serveNow(domain))
            TLOG_WARN(QStringLiteral("%1 is not served: %2").arg(domain.identifier, common::describeFailure(*error)));
    }
    return true;
}

void ProviderService::followSignIns()
{
    // The observation doubles as the flag, so a second call adds no second observer.
    if (m_signInObservation.isValid())
        return;
    // Whichever thread posted it (a writer in this process too), the domains are served from here.
    m_signInObservation = DistributedNotificationCenter::defaultCenter()->addObserver(
        common::CommonNotifications::FerrowClassicDidUpdateCredential, this,
        [this](const Notification &) { dispatchTo(this, [this] { serveSignedIn(); }); });
}

void ProviderService::serveSignedIn()
{
    // The main program writes the credential at each sign-in and at each refresh: only what is
    // not served (nor being added) goes, so a refresh costs nothing.
    for (const fileprovider::Domain &domain : fileprovider::Manager::domains()) {
        const auto manager = fileprovider::Manager::forDomain(domain);
        if (!manager || manager->isDisconnected() || m_served.contains(domain.identifier) || m_resuming.contains(domain.identifier))
            continue;
        TLOG_INFO(QStringLiteral("a sign-in: serving %1 again").arg(domain.identifier));
        // addDomain() may finish later, and m_served has the domain only at its end. Without this
        // mark, a second credential notice in between would start a second add.
        m_resuming.insert(domain.identifier);
        QPointer<ProviderService> self(this);
        addDomain(domain.identifier, [self, identifier = domain.identifier](const std::optional<Error> &error) {
            if (!self)
                return;
            self->m_resuming.remove(identifier);
            if (error)
                TLOG_WARN(QStringLiteral("%1 is not served after the sign-in: %2").arg(identifier, common::describeFailure(*error)));
        });
    }
}

// D-Bus allows only ASCII letters, digits and "_" in a path element, so other bytes of the UTF-8
// form become "_" and two hex digits. "_" is escaped too, which keeps different identifiers on
// different paths: "a-b_c" gives "a_2db_5fc". An empty identifier gives a lone "_", which no other
// identifier can produce.
QString ProviderService::domainPath(const QString &domain)
{
    QString element;
    for (const char byte : domain.toUtf8()) {
        const auto c = static_cast<unsigned char>(byte);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            element += QLatin1Char(char(c));
        else
            element += QStringLiteral("_%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    }
    return ObjectPath + QStringLiteral("/domains/") + (element.isEmpty() ? QStringLiteral("_") : element);
}

// Null for a domain that is not served, is disconnected or removed, or whose factory made an
// extension of another class. The entry may still be in m_served, which is all that serves()
// tests.
std::shared_ptr<Extension> ProviderService::extension(const QString &domain) const
{
    const auto served = m_served.find(domain);
    if (served == m_served.end())
        return nullptr;
    // A domain the extension disconnected (a software update, the error limit) serves no more.
    const auto manager = served->second.host->manager();
    if (!manager || manager->isDisconnected() || manager->isRemoved())
        return nullptr;
    return std::dynamic_pointer_cast<Extension>(served->second.host->extension());
}

bool ProviderService::serves(const QString &domain) const
{
    return m_served.contains(domain);
}

// An empty result covers an unknown domain, one served without a mount, and one whose mount is
// already being stopped.
FuseMountPending ProviderService::pendingUploads(const QString &domain) const
{
    const auto served = m_served.find(domain);
    if (served == m_served.end() || !served->second.mount)
        return {};
    const FuseMount::Pending pending = served->second.mount->pendingUploads();
    return FuseMountPending{pending.files, pending.bytes, pending.failed};
}

// Also restarts a domain that is served already. `done` runs within this call when no mount is
// stopping, and later otherwise. The queued work may hold a bare `this` because the destructor
// clears the queue.
void ProviderService::serve(const fileprovider::Domain &domain, std::function<void(const std::optional<Error> &)> done)
{
    stopServing(domain.identifier);
    whenStopped([this, domain, done = std::move(done)] { done(serveNow(domain)); });
}

// Starts the host, mounts, exports the object, then records the entry; a failure undoes the steps
// before it, the mount ahead of the host. The identifier must not be in m_served, as emplace()
// would leave the old entry in place.
std::optional<Error> ProviderService::serveNow(const fileprovider::Domain &domain)
{
    auto host = fileprovider::DomainHost::start(domain, m_factory);
    if (!host)
        return host.error();
    Served served{std::move(host).value(), std::make_unique<ProviderDomainObject>(this, domain.identifier), nullptr};
    if (const auto error = mount(domain.identifier, served)) {
        served.host->invalidate();
        return error;
    }
    if (!m_connection.registerObject(domainPath(domain.identifier), served.object.get(), QDBusConnection::ExportScriptableSlots)) {
        served.mount.reset();
        served.host->invalidate();
        return Error(ErrorPrefix, 1, {{Error::LocalizedDescriptionKey, QStringLiteral("The domain's object path is taken.")}});
    }
    TLOG_INFO(QStringLiteral("serving %1 at %2").arg(domain.identifier, domainPath(domain.identifier)));
    // The bus holds the address of the domain object, which lives on the heap, so moving `served`
    // into the map does not disturb it.
    m_served.emplace(domain.identifier, std::move(served));
    return std::nullopt;
}

// Takes the identifier by value: callers pass m_served.begin()->first, a key that the erase
// destroys, while the log line at the end still needs it.
void ProviderService::stopServing(QString identifier)
{
    const auto found = m_served.find(identifier);
    if (found == m_served.end())
        return;
    m_connection.unregisterObject(domainPath(identifier));
    Served served = std::move(found->second);
    // The entry goes before the mount is stopped, so lookups during the stop, which can outlast
    // this call, no longer find the domain.
    m_served.erase(found);
    // Unmounted first: the mount asks the extension until it is gone.
    if (served.mount)
        stopMount(std::move(served.mount), served.host);
    else
        served.host->invalidate();
    TLOG_INFO(QStringLiteral("stopped serving %1").arg(identifier));
}

void ProviderService::stopMount(std::unique_ptr<FuseMount> mount, std::shared_ptr<fileprovider::DomainHost> host)
{
    // Keeps the address past the move below; mountStopped() finds the entry by it.
    FuseMount *stopped = mount.get();
    // Stored before stop() is called, since the callback looks here. An entry that was missed
    // would stay in m_stopping and hold back all the waiting work.
    m_stopping.push_back({std::move(mount), std::move(host)});
    stopped->stop([self = QPointer<ProviderService>(this), stopped] {
        if (self)
            self->mountStopped(stopped);
    });
}

void ProviderService::mountStopped(const FuseMount *mount)
{
    const auto found = std::find_if(m_stopping.begin(), m_stopping.end(), [mount](const Stopping &stopping) { return stopping.mount.get() == mount; });
    if (found == m_stopping.end())
        return;
    // Out of the list before anything else runs, because the loop below tests m_stopping to decide
    // whether waiting work may go.
    Stopping stopping = std::move(*found);
    m_stopping.erase(found);
    if (stopping.host)
        stopping.host->invalidate();
    // Destroyed before the waiting work runs, as that work may mount on the same folder or remove
    // the domain.
    stopping.mount.reset();
    // In order; work that stops a mount again waits for that one too.
    while (m_stopping.empty() && !m_afterStops.empty()) {
        const std::function<void()> work = std::move(m_afterStops.front());
        // Off the queue before it runs: the work may itself call whenStopped() and change the
        // queue.
        m_afterStops.pop_front();
        work();
    }
}

void ProviderService::whenStopped(std::function<void()> work)
{
    // The second test keeps the order: work handed in while an earlier piece is running goes
    // behind what already waits instead of overtaking it.
    if (m_stopping.empty() && m_afterStops.empty())
        work();
    else
        m_afterStops.push_back(std::move(work));
}

// Returns before the mounts are gone. `stopped` runs within this call when there is nothing to
// wait for, else behind the work queued earlier.
void ProviderService::stop(std::function<void()> stopped)
{
    while (!m_served.empty())
        stopServing(m_served.begin()->first);
    // So may the mounts of domains that left service before.
    whenStopped(std::move(stopped));
}

// No error does not mean there is a mount: without a root or without FUSE, the domain is served on
// the bus alone and served.mount stays null. An error means the domain must not be served, and
// serveNow() then ends its host.
std::optional<Error> ProviderService::mount(const QString &identifier, Served &served) const
{
    if (m_mountRoot.isEmpty())
        return std::nullopt;
    QString why;
    if (!FuseMount::isAvailable(&why)) {
        TLOG_WARN(QStringLiteral("%1 is served without a mount: %2").arg(identifier, why));
        return std::nullopt;
    }
    const auto fail = [](const QString &text) {
        return Error(ErrorPrefix, 2, {{Error::LocalizedDescriptionKey, text}});
    };
    const QString folder = mountFolder(identifier);
    // Comes before the folder is touched: an identifier such as "../x" joined to the root would
    // lead out of it.
    if (!Paths::isPlainFileName(identifier))
        return fail(QStringLiteral("%1 cannot name a folder.").arg(identifier));
    // A mount an earlier run left when it was killed reads as an empty folder: it goes first,
    // rather than this mount being stacked on it.
    if (!FuseMount::clearDeadMount(folder, &why))
        return fail(QStringLiteral("Cannot mount: %1.").arg(why));
    // ~/Ferrow and the domain's folder below it are the user's only, like everything we make.
    if (!Paths::ensureDirectory(folder))
        return fail(QStringLiteral("%1 cannot be made.").arg(folder));
    // A mount would hide what the folder holds, so hidden and system entries count as well.
    if (!QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        return fail(QStringLiteral("%1 is not empty: move what it holds away, then try again.").arg(folder));
    served.mount = std::make_unique<FuseMount>(served.host, m_prompt);
    // These settings go in before mount(), so that they are in place when the first request
    // arrives.
    served.mount->setDesktopThumbnails(desktopThumbnails(served.host));
    served.mount->setUserNotifications(UserNotifications::shared());
    served.mount->setWaitingLimit(waitingLimit());
    if (!served.mount->mount(folder, &why)) {
        served.mount.reset();
        return fail(QStringLiteral("%1 cannot be mounted: %2").arg(folder, why));
    }
    return std::nullopt;
}

std::shared_ptr<DesktopThumbnails> ProviderService::desktopThumbnails(const std::shared_ptr<fileprovider::DomainHost> &host)
{
    const auto extension = std::dynamic_pointer_cast<Extension>(host->extension());
    // Another class of extension has no fetchThumbnails() to call here, so the mount is given
    // none.
    if (!extension)
        return nullptr;
    // The service draws at twice the size asked, so 128 points give the large entries' 256 pixels.
    auto fetch = [weak = std::weak_ptr<Extension>(extension)](const std::vector<fileprovider::ItemIdentifier> &identifiers,
                                                             DesktopThumbnails::Each each, std::function<void()> done) {
        // Held weakly, so the mount's thumbnails do not keep the extension alive. Once it is gone,
        // every identifier is still answered without an image and `done` still runs, so the asker
        // is not left waiting.
        const auto extension = weak.lock();
        if (!extension) {
            for (const fileprovider::ItemIdentifier &identifier : identifiers)
                each(identifier, std::nullopt);
            done();
            return;
        }
        extension->fetchThumbnails(
            identifiers, 128, 128,
            [each](const fileprovider::ItemIdentifier &identifier, const std::optional<QByteArray> &image,
                   const std::optional<Error> &) { each(identifier, image); },
            [done](const std::optional<Error> &) { done(); });
    };
    return std::make_shared<DesktopThumbnails>(std::move(fetch), Paths::cacheHome());
}

// Waits for stopping mounts, registers the user and the domain, then calls serve(), which replaces
// an entry of the same identifier. `done` gets the first error met; if the service is gone after
// registration, it gets none.
void ProviderService::addDomain(const QString &identifier, std::function<void(const std::optional<Error> &)> done)
{
    const fileprovider::Domain domain{identifier, identifier};
    QPointer<ProviderService> self(this);
    // After the mounts being stopped (the last user's, at a sign-out) are gone, and what their
    // stop still does, so that the user recorded is this one.
    whenStopped([self, domain, done] {
        // Goes through `self` because the registration's callback is not in m_afterStops, so the
        // destructor does not drop it.
        registerDomain(domain, [self, domain, done](const fileprovider::Result<common::KVTUser> &user) {
            if (!user)
                done(user.error());
            else if (self)
                self->serve(domain, done);
            else
                done(std::nullopt);
        });
    });
}

// The reply waits until the domain is served or has failed, so the call and its connection are
// copied for the callback.
void ProviderService::AddDomain(const QString &identifier)
{
    setDelayedReply(true);
    const QDBusMessage request = message();
    QDBusConnection bus = connection();
    addDomain(identifier, [request, bus](const std::optional<Error> &failure) mutable {
        if (failure)
            bus.send(request.createErrorReply(errorName(QStringLiteral("AddDomainFailed")), common::describeFailure(*failure)));
        else
            bus.send(request.createReply());
    });
}

void ProviderService::leftService(const QString &identifier)
{
    const auto served = m_served.find(identifier);
    if (served == m_served.end())
        return;
    const auto manager = served->second.host->manager();
    // Judged by the manager's state now, not by the notice: a domain that is connected again when
    // the notice arrives is left alone. A missing manager counts as ended.
    if (served->second.ended || (manager && !manager->isDisconnected() && !manager->isRemoved()))
        return;
    // A domain over its error limit is disconnected, then removed: it ends once.
    served->second.ended = true;
    // Its object stays, answering that the domain is unusable.
    TLOG_INFO(QStringLiteral("%1 left service").arg(identifier));
    // No host goes along: the entry keeps it, since extension() asks it for the manager.
    // stopServing() invalidates it later.
    if (served->second.mount)
        stopMount(std::move(served->second.mount), nullptr);
    Q_EMIT domainEnded(identifier);
}

void ProviderService::RemoveDomain(const QString &identifier)
{
    setDelayedReply(true);
    const QDBusMessage request = message();
    QDBusConnection bus = connection();
    // Does nothing for a domain that is not served, so a domain that is merely registered can be
    // removed too.
    stopServing(identifier);
    // Its folders go once its mount, which uses them until it is gone, has stopped.
    whenStopped([identifier, request, bus]() mutable {
        if (const auto error = fileprovider::Manager::remove({identifier, identifier}))
            bus.send(request.createErrorReply(errorName(QStringLiteral("RemoveDomainFailed")), common::describeFailure(*error)));
        else
            bus.send(request.createReply());
    });
}

QVariantMap ProviderService::Domains()
{
    QVariantMap domains;
    for (const auto &[identifier, served] : m_served) {
        // Leaves out domains that left service, although their entries and objects are still
        // there.
        if (extension(identifier))
            domains.insert(identifier, QVariant::fromValue(QDBusObjectPath(domainPath(identifier))));
    }
    return domains;
}

void ProviderService::logoutNotified()
{
    // The main program posts the notice when it signs out, and when it only quits (for the sync
    // application, which ends with it). Its sign-out deletes the stored credential before the
    // notice: while every served domain still has its own, nobody signed out and the domains
    // stay served and mounted.
    const bool signedIn = !m_served.empty() && std::all_of(m_served.begin(), m_served.end(), [this](const auto &entry) {
        // A domain that left service gives no extension and so counts as signed out. With nothing
        // served, the emptiness test above decides, as all_of() is true for an empty range.
        const auto served = extension(entry.first);
        return served && kvt::FerrowCredential::credentialWithIdentifier(served->connection().credentialIdentifier());
    });
    if (!signedIn) {
        logout();
        return;
    }
    TLOG_INFO(QStringLiteral("the main program ended without signing out: every domain stays"));
    Q_EMIT signInKept();
}

void ProviderService::logout()
{
    TLOG_INFO(QStringLiteral("the user signed out: every domain ends"));
    // What the mounts have not stored by their stop waits for the account, as their notices say.
    for (const auto &[identifier, served] : m_served) {
        // Has to come before stop(), which empties m_served.
        if (served.mount)
            served.mount->accountSignedOut();
    }
    // The mounts' uploads under way may finish with the account's credential meanwhile.
    stop([this] {
        // Runs once the mounts are gone. An addDomain() called while they stop queues behind this,
        // so the user it records is not cleared here.
        common::SharedContainer::setCurrentUser(std::nullopt);
        // Nothing of the account stays behind: the next domain goes as whoever signs in next,
        // and lists their projects and items, not those this one's listings left in the process.
        common::OAuthManager::shared().forgetCredentials();
        VolumeStore::shared().removeAll();
        FerrowItemCache::shared().removeAllObjects();
        // Emitted last, with the user and the shared stores cleared, so a listener can add the
        // next domain straight away.
        Q_EMIT signedOut();
    });
}

} // namespace ferrow::provider
