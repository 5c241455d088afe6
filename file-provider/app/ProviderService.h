#pragma once

#include "fileprovider/DomainHost.h"

#include "core/NotificationCenter.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace ferrow::provider {

class AuthenticationPrompt;
class DesktopThumbnails;
class Extension;
class FuseMount;
class ProviderService;

// FuseMount::Pending, without the mount's header here.
struct FuseMountPending
{
    unsigned files = 0;
    quint64 bytes = 0;
    QStringList failed;
};

// One domain's object on the bus: the service the host application asks of the extension.
class ProviderDomainObject : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.brindlecove.ferrow.FileProvider.Domain")

public:
    ProviderDomainObject(ProviderService *service, QString domain);

public Q_SLOTS:
    // The transfers of an action ("create", ...) in their order: [{transferID, parentID, name, action}].
    Q_SCRIPTABLE QList<QVariantMap> CurrentTransfers(const QString &type, const QString &action);
    // The provider's log copied into the application group's container; the file's path.
    Q_SCRIPTABLE QString ExportLog();
    // Thumbnails of items: the images by identifier, and the errors of the ones that failed
    // (bounded: see ProviderService::MaxThumbnailsPerCall).
    Q_SCRIPTABLE QVariantMap FetchThumbnails(const QStringList &identifiers, double width, double height, QVariantMap &errors);
    // One of the custom actions on the items.
    Q_SCRIPTABLE void PerformAction(const QString &action, const QStringList &identifiers);
    // What the domain's mount keeps on this computer until the service has it (closed files
    // whose upload waits): how many files, `bytes` of them, and `failedNames` those whose last
    // try failed. Nothing for a domain not mounted. (u, t, as)
    Q_SCRIPTABLE uint PendingUploads(qulonglong &bytes, QStringList &failedNames);

private:
    std::shared_ptr<Extension> extensionOrError();

    ProviderService *m_service;
    QString m_domain;
};

// The provider's service on the session bus: the name com.brindlecove.ferrow.FileProvider, the
// registry at /com/brindlecove/ferrow/FileProvider (AddDomain, RemoveDomain, Domains) and an
// object per served domain below it. Does the host application's duties: adding a domain
// records the signed-in user and shows the domain (a mount below the mount root, when one is
// set); a logout stops serving every domain, unmounting it, and forgets the user (the main
// program's quit, which posts the same notice, leaves them); a domain
// that leaves service (a software update, the error limit) is unmounted and served no more.
class ProviderService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.brindlecove.ferrow.FileProvider")

public:
    static const QString ServiceName; // "com.brindlecove.ferrow.FileProvider"
    static const QString ObjectPath;  // "/com/brindlecove/ferrow/FileProvider"
    static const QString ErrorPrefix; // "com.brindlecove.ferrow.FileProvider.Error."
    static const QString LogoutNotification; // "com.brindlecove.ferrow.macos.classic.did.logout"
    // FetchThumbnails fetches at most this many items per call; an identifier longer than
    // MaxIdentifierLength names no item. Both are answered among the errors.
    static constexpr int MaxThumbnailsPerCall = 256;
    static constexpr int MaxIdentifierLength = 256;

    ProviderService(QDBusConnection connection, fileprovider::ExtensionFactory factory, QObject *parent = nullptr);
    ~ProviderService() override;

    // Shows each served domain as a FUSE mount at <root>/<domain identifier> (the folder made
    // when missing; one that holds anything is refused). Where this machine cannot mount,
    // domains are served on the bus alone. Set before start().
    void setMountRoot(const QString &root);
    QString mountFolder(const QString &domain) const;

    // Takes the name and, unless told otherwise, serves the registered domains; false (with the
    // reason) when the name is taken or the bus is missing.
    bool start(QString *reason = nullptr, bool serveRegistered = true);

    // From now on a sign-in (the main program writes the shared credential, and says so) serves
    // each registered, connected domain not served then, as AddDomain would: after a sign-out,
    // or when the service started before anyone signed in. So the mount's waiting uploads go up
    // once the account that wrote them signs in again, with nothing asked of the user.
    void followSignIns();

    // What AddDomain does: the sync application's share (the signed-in user recorded, the
    // domain registered), then the domain served and mounted. `done` runs on this thread.
    void addDomain(const QString &identifier, std::function<void(const std::optional<Error> &)> done);

    // The object path of a domain: the identifier's bytes other than letters and digits as "_xx".
    static QString domainPath(const QString &domain);

    // The served domain's extension; none for a domain not served (or no longer usable).
    std::shared_ptr<Extension> extension(const QString &domain) const;
    // Whether the domain is served; what its mount (if any) has waiting for its upload.
    bool serves(const QString &domain) const;
    FuseMountPending pendingUploads(const QString &domain) const;

    // Stops serving every domain, each mount taken away on a thread of its own, and runs
    // `stopped` on this thread once all are gone (the program's end). Releasing the service
    // before then waits for the mounts still stopping.
    void stop(std::function<void()> stopped);

public Q_SLOTS:
    Q_SCRIPTABLE void AddDomain(const QString &identifier);
    Q_SCRIPTABLE void RemoveDomain(const QString &identifier);
    // The served domains and their objects.
    Q_SCRIPTABLE QVariantMap Domains();

Q_SIGNALS:
    // A domain left service (a software update, the error limit): it is unmounted, and its
    // object answers that it is unusable.
    void domainEnded(const QString &identifier);
    // The logout ended every domain.
    void signedOut();
    // The logout notice came while the sign-in stands (the main program quit): nothing ended.
    void signInKept();

private:
    struct Served
    {
        std::shared_ptr<fileprovider::DomainHost> host;
        std::unique_ptr<ProviderDomainObject> object;
        std::unique_ptr<FuseMount> mount;
        bool ended = false; // left service (disconnected or removed): told once
    };
    // A mount being stopped: released, and the domain's host (if it goes too) invalidated, when
    // the stop reports; the mount asks the extension until it is gone.
    struct Stopping
    {
        std::unique_ptr<FuseMount> mount;
        std::shared_ptr<fileprovider::DomainHost> host;
    };
    std::optional<Error> mount(const QString &identifier, Served &served) const;
    void stopMount(std::unique_ptr<FuseMount> mount, std::shared_ptr<fileprovider::DomainHost> host);
    void mountStopped(const FuseMount *mount);
    // Runs `work` on this thread once no mount is being stopped (at once when none is), in the
    // order asked: a domain is mounted again, the next user recorded, only when the mounts
    // before are gone.
    void whenStopped(std::function<void()> work);
    // The desktop's thumbnail cache filled through the domain's extension.
    static std::shared_ptr<DesktopThumbnails> desktopThumbnails(const std::shared_ptr<fileprovider::DomainHost> &host);
    void leftService(const QString &identifier);
    // Serves (and mounts) a domain once what served it before has stopped.
    void serve(const fileprovider::Domain &domain, std::function<void(const std::optional<Error> &)> done);
    // The same with nothing of the domain served or stopping.
    std::optional<Error> serveNow(const fileprovider::Domain &domain);
    // By value: callers pass the key of the entry this erases.
    void stopServing(QString identifier);
    // The main program's logout notice: a sign-out ends every domain, a quit nothing.
    void logoutNotified();
    void logout();

    // The registered domains not served, each added as AddDomain would.
    void serveSignedIn();

    QDBusConnection m_connection;
    fileprovider::ExtensionFactory m_factory;
    std::map<QString, Served> m_served;
    std::vector<Stopping> m_stopping;
    std::deque<std::function<void()>> m_afterStops;
    ObserverToken m_logoutObservation;
    ObserverToken m_signInObservation;
    // Domains a sign-in is adding.
    QSet<QString> m_resuming;
    int m_serviceEndObservation = 0;
    QString m_mountRoot;
    std::shared_ptr<AuthenticationPrompt> m_prompt;
};

} // namespace ferrow::provider
