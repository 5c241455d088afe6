/*
 * Sets up the extension of one domain, watches the suite's notifications for it and keeps the
 * state its requests share. The factory gathers user, manager, folder and backend, refusing the
 * domain at the first one that fails, then registers the observers and starts a task that settles
 * uploads left by earlier runs. Work that must wait for that task is parked in a list and released
 * when it ends. One mutex guards the observer tokens, the transfers, the settled flag and that
 * list; callbacks handed to afterLeftOvers run outside it, those handed to withTransfers inside
 * it.
 */
#include "Extension.h"

#include "common/CommonError.h"
#include "common/OAuthManager.h"
#include "common/SharedContainer.h"
#include "extension/ItemEnumerator.h"
#include "extension/MultipartUpload.h"

#include "fileprovider/FileProviderError.h"
#include "fileprovider/ProcessExit.h"
#include "fileprovider/Task.h"

#include "core/DistributedNotificationCenter.h"
#include "core/Log.h"

namespace ferrow::provider {

using common::CommonNotifications;
using fileprovider::Domain;
using fileprovider::FileProviderError;
using fileprovider::ItemIdentifier;
using fileprovider::Manager;
using fileprovider::Result;
using fileprovider::Task;

const QString Extension::SetUpErrorDomain = QStringLiteral("com.brindlecove.ferrow.macos.fileprovider.setup");

namespace {

// Indexed by the position of a host in environmentHosts(), so both lists must keep the same order:
// a domain identifier found at index 2 selects production.
constexpr common::FerrowBackend::Domain Environments[] = {
    common::FerrowBackend::Domain::local, common::FerrowBackend::Domain::staging,
    common::FerrowBackend::Domain::production, common::FerrowBackend::Domain::test};

} // namespace

Result<std::shared_ptr<Extension>> Extension::make(const Domain &domain)
{
    const common::Logger logger(QStringLiteral("Extension"));
    LOG_DEBUG(logger(QStringLiteral("🧩 Initialized extension of domain %1").arg(domain.identifier)));
    // Logs the reason and wraps it as the error the caller gets, so every refusal below has the
    // same domain and code and differs only in its message.
    const auto refuse = [&logger](const QString &message) -> Error {
        LOG_ERROR(logger(QStringLiteral("init(domain:) %1").arg(message)));
        return Error(SetUpErrorDomain, 1, {{Error::LocalizedDescriptionKey, message}});
    };

    const std::optional<common::KVTUser> user = common::SharedContainer::currentUser();
    if (!user)
        return refuse(QStringLiteral("Could not get current user"));
    std::shared_ptr<Manager> manager = Manager::forDomain(domain);
    if (!manager)
        return refuse(QStringLiteral("Could not get manager"));
    const Result<QString> tempDir = manager->temporaryDirectory();
    if (!tempDir)
        return refuse(QStringLiteral("Failed to get temporary directory ") + tempDir.error().localizedDescription());
    // The domain identifier names the environment: exactly one of the table's host names.
    const int index = domain.identifier.isEmpty() ? -1 : int(common::FerrowBackend::environmentHosts().indexOf(domain.identifier));
    if (index < 0) {
        const Error unknown = common::CommonError::unknownBackend(domain.identifier);
        return refuse(QStringLiteral("Failed to get backend ") + unknown.localizedDescription());
    }
    const common::FerrowBackend backend(Environments[index]);
    const std::optional<QUrl> baseURL = backend.baseURL();
    if (!baseURL)
        return refuse(QStringLiteral("Could not get base url"));

    // The constructor is private, which std::make_shared cannot reach, hence the plain new.
    auto extension = std::shared_ptr<Extension>(new Extension(domain, std::make_shared<const common::KVTUser>(*user),
                                                              std::move(manager), *tempDir, backend,
                                                              common::WebConnection(*baseURL)));
    // Must follow the creation of the shared pointer: inside the constructor weak_from_this()
    // would still be empty and the observers could never reach the extension.
    extension->observeNotifications();
    // What killed runs left: their scratch files go, their open uploads are aborted.
    std::vector<TemporaryFolder::OpenUpload> orphans;
    extension->m_temporary = TemporaryFolder::claim(*tempDir, &orphans);
    if (!orphans.empty()) {
        {
            std::lock_guard lock(extension->m_mutex);
            // Cleared before the task starts and before the extension is returned, so no caller of
            // afterLeftOvers can run ahead of the settling.
            extension->m_leftOversSettled = false;
        }
        // The task holds the extension weakly and has its own copies of the connection and the
        // records, so the settling goes on even if the extension is destroyed meanwhile.
        Task::run([extension = std::weak_ptr<Extension>(extension), connection = extension->m_connection, orphans] {
            for (const TemporaryFolder::OpenUpload &orphan : orphans) {
                // A new file stored under its placeholder first takes its name; the record
                // stays until it did.
                if (!orphan.placeholder.isEmpty()
                    && !MultipartUpload::nameLeftOver(connection, orphan.requests.targetIdentifier(), orphan.placeholder, orphan.name))
                    continue;
                MultipartUpload::abortRecorded(connection, orphan.requests, orphan.s3Key, orphan.recordPath);
            }
            const auto self = extension.lock();
            if (!self)
                return;
            std::vector<std::function<void()>> waiting;
            {
                std::lock_guard lock(self->m_mutex);
                self->m_leftOversSettled = true;
                // Flag and list change under one lock, so a callback is either in this batch or
                // sees the flag set and runs at once. The batch runs after the lock is released,
                // because a callback may itself call a method that takes m_mutex.
                waiting.swap(self->m_afterLeftOvers);
            }
            for (const auto &then : waiting)
                then();
        });
    }
    return extension;
}

Result<std::shared_ptr<fileprovider::ReplicatedExtension>> Extension::makeExtension(const Domain &domain)
{
    Result<std::shared_ptr<Extension>> made = make(domain);
    if (!made)
        return made.error();
    return std::shared_ptr<fileprovider::ReplicatedExtension>(std::move(made).value());
}

// m_resumes reads m_tempDir, not the moved-from parameter, and so relies on m_tempDir being
// declared before it in the class.
Extension::Extension(const Domain &domain, std::shared_ptr<const common::KVTUser> user, std::shared_ptr<Manager> manager,
                     QString tempDir, common::FerrowBackend backend, common::WebConnection connection)
    : m_connection(std::move(connection))
    , m_user(std::move(user))
    , m_backend(std::move(backend))
    , m_domain(domain)
    , m_manager(std::move(manager))
    , m_queue(std::make_unique<SerialQueue>(QStringLiteral("Extension.queue")))
    , m_tempDir(std::move(tempDir))
    , m_resumes(std::make_shared<ResumeStore>(m_tempDir))
{
}

Extension::~Extension()
{
    endObservations();
}

void Extension::observeNotifications()
{
    const auto center = DistributedNotificationCenter::defaultCenter();
    // The observers hold the extension weakly; a strong pointer kept by the center could stop the
    // destructor, which removes them, from ever running.
    std::weak_ptr<Extension> weak = weak_from_this();
    std::lock_guard lock(m_mutex);
    // Whoever wrote the credential anew: read it again, at once.
    m_observations.push_back(center->addObserver(CommonNotifications::FerrowClassicDidUpdateCredential, nullptr,
                                                 [](const Notification &) { common::OAuthManager::shared().reloadCredential(); }));
    m_observations.push_back(center->addObserver(CommonNotifications::FerrowClassicWillUpdateSoftware, nullptr, [weak](const Notification &) {
        const auto self = weak.lock();
        if (!self)
            return;
        // The strong pointer keeps the extension and its manager alive until the shutdown steps
        // are through. Both disconnect and remove return a value that tests true on failure.
        Task::run([self, domain = self->m_domain] {
            // A step that fails ends the shutdown there: the domain stays as far as it got.
            if (self->m_manager->disconnect(QStringLiteral("Terminate")))
                return;
            if (Manager::remove(domain))
                return;
            fileprovider::ProcessExit::exit(0);
        });
    }));
    m_observations.push_back(center->addObserver(CommonNotifications::FerrowExceededErrorLimit, nullptr, [weak](const Notification &) {
        const auto self = weak.lock();
        if (!self)
            return;
        // The same steps as for a software update, but the process goes on running afterwards.
        Task::run([self, domain = self->m_domain] {
            if (self->m_manager->disconnect(QStringLiteral("Exceeded error limit")))
                return;
            Manager::remove(domain);
        });
    }));
}

void Extension::endObservations()
{
    std::vector<ObserverToken> tokens;
    {
        std::lock_guard lock(m_mutex);
        // Swapping the tokens out under the lock gives them to one caller only. A second call,
        // such as the destructor's after invalidate(), finds the list empty and returns.
        tokens.swap(m_observations);
    }
    if (tokens.empty())
        return;
    const auto center = DistributedNotificationCenter::defaultCenter();
    for (const ObserverToken &token : tokens)
        center->removeObserver(token);
}

// Ends the observations only; tasks already running hold what they need and carry on.
void Extension::invalidate()
{
    LOG_DEBUG(m_logger(QStringLiteral("🧩 Invalidated extension of domain %1").arg(m_domain.identifier)));
    endObservations();
}

void Extension::importDidFinish(std::function<void()> completion)
{
    // The task gets a copy of the logger, so it does not depend on the extension's lifetime.
    const common::Logger logger = m_logger;
    Task::run([logger, completion] {
        LOG_DEBUG(logger(QStringLiteral("Finsh importing")));
        completion();
    });
}

Result<std::shared_ptr<fileprovider::Enumerator>> Extension::enumerator(const ItemIdentifier &container,
                                                                        const fileprovider::Request &)
{
    // The working set is enumerated from the root container. The trash is refused before the
    // general case, which takes every other container, the root included.
    if (container == ItemIdentifier::workingSet())
        return std::shared_ptr<fileprovider::Enumerator>(
            WorkingSetEnumerator::make(ItemIdentifier::rootContainer(), m_domain, m_connection, m_user));
    if (container == ItemIdentifier::trashContainer())
        return FileProviderError::error(FileProviderError::NoSuchItem);
    return std::shared_ptr<fileprovider::Enumerator>(ItemEnumerator::make(container, m_domain, m_connection, m_user));
}

void Extension::afterLeftOvers(std::function<void()> then)
{
    {
        // Checking the flag and storing the callback under one lock matters: were the lock dropped
        // in between, the settling task could empty the list first and the callback would never
        // run.
        std::lock_guard lock(m_mutex);
        if (!m_leftOversSettled) {
            m_afterLeftOvers.push_back(std::move(then));
            return;
        }
    }
    then();
}

std::vector<common::Transfer> Extension::transfers() const
{
    // Returns a copy, so the caller can walk the list without the lock while creations change it.
    std::lock_guard lock(m_mutex);
    return m_transfers;
}

void Extension::withTransfers(const std::function<void(std::vector<common::Transfer> &)> &change)
{
    // The callback runs with m_mutex held and the mutex is not recursive: calling transfers(),
    // withTransfers() or afterLeftOvers() from it would deadlock.
    std::lock_guard lock(m_mutex);
    change(m_transfers);
}

} // namespace ferrow::provider
