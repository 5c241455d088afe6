#include "Manager.h"

#include "fileprovider/FileProviderError.h"
#include "fileprovider/Task.h"

#include "core/Paths.h"
#include "core/UserDefaults.h"

#include <QDir>
#include <QVariantList>
#include <QVariantMap>

namespace ferrow::fileprovider {

const QString Manager::DefaultsSuite = QStringLiteral("com.brindlecove.ferrow.fileprovider");
const QString Manager::DomainsKey = QStringLiteral("Domains");

namespace {

const QString IdentifierKey = QStringLiteral("identifier");
const QString DisplayNameKey = QStringLiteral("displayName");
const QString ReasonKey = QStringLiteral("disconnectionReason");

std::mutex &registryMutex()
{
    static std::mutex mutex;
    return mutex;
}

QHash<QString, std::shared_ptr<Manager>> &managers()
{
    static QHash<QString, std::shared_ptr<Manager>> all;
    return all;
}

UserDefaults *registry()
{
    UserDefaults *defaults = UserDefaults::suite(Manager::DefaultsSuite);
    if (defaults)
        defaults->synchronize();
    return defaults;
}

std::optional<QVariantMap> registration(const QString &identifier)
{
    UserDefaults *defaults = registry();
    if (!defaults)
        return std::nullopt;
    for (const QVariant &entry : defaults->arrayForKey(Manager::DomainsKey)) {
        const QVariantMap map = entry.toMap();
        if (map.value(IdentifierKey).toString() == identifier)
            return map;
    }
    return std::nullopt;
}

Error registryError(int code, const QString &text)
{
    return Error(FileProviderError::Domain, code, {{Error::LocalizedDescriptionKey, text}});
}

QString domainFolder(const QString &identifier)
{
    return Paths::cachesDirectory(QStringLiteral("FerrowFileProvider")) + QStringLiteral("/Domains/") + identifier;
}

} // namespace

PendingChange::PendingChange(std::weak_ptr<Manager> manager, quint64 id)
    : m_manager(std::move(manager))
    , m_id(id)
{
}

PendingChange::~PendingChange()
{
    end();
}

PendingChange::PendingChange(PendingChange &&other) noexcept
    : m_manager(std::move(other.m_manager))
    , m_id(std::exchange(other.m_id, 0))
{
}

PendingChange &PendingChange::operator=(PendingChange &&other) noexcept
{
    if (this != &other) {
        end();
        m_manager = std::move(other.m_manager);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void PendingChange::end()
{
    if (m_id == 0)
        return;
    if (const auto manager = m_manager.lock())
        manager->endPendingChange(m_id);
    m_id = 0;
}

Manager::Manager(Domain domain)
    : m_domain(std::move(domain))
{
}

std::optional<Error> Manager::saveRegistration(const Domain &domain, const std::optional<QString> &reason, bool remove)
{
    UserDefaults *defaults = registry();
    if (!defaults)
        return registryError(DomainUnusable, QStringLiteral("The list of domains cannot be stored."));
    QVariantList kept;
    bool found = false;
    for (const QVariant &entry : defaults->arrayForKey(DomainsKey)) {
        QVariantMap map = entry.toMap();
        if (map.value(IdentifierKey).toString() != domain.identifier) {
            kept.append(map);
            continue;
        }
        found = true;
        if (remove)
            continue;
        if (reason)
            map.insert(ReasonKey, *reason);
        else
            map.remove(ReasonKey);
        if (!domain.displayName.isEmpty())
            map.insert(DisplayNameKey, domain.displayName);
        kept.append(map);
    }
    if (!found && remove)
        return registryError(DomainNotFound, QStringLiteral("The domain %1 is not registered.").arg(domain.identifier));
    if (!found) {
        QVariantMap map{{IdentifierKey, domain.identifier},
                        {DisplayNameKey, domain.displayName.isEmpty() ? domain.identifier : domain.displayName}};
        if (reason)
            map.insert(ReasonKey, *reason);
        kept.append(map);
    }
    defaults->setValue(DomainsKey, kept);
    if (!defaults->synchronize())
        return registryError(DomainUnusable, QStringLiteral("The list of domains cannot be stored."));
    return std::nullopt;
}

std::optional<Error> Manager::add(const Domain &domain)
{
    // The identifier names the domain's folder, so it must be one plain name.
    if (!Paths::isPlainFileName(domain.identifier))
        return registryError(DomainUnusable, QStringLiteral("\"%1\" cannot name a domain.").arg(domain.identifier));
    std::lock_guard lock(registryMutex());
    return saveRegistration(domain, std::nullopt, false);
}

std::optional<Error> Manager::remove(const Domain &domain)
{
    {
        std::lock_guard lock(registryMutex());
        if (const auto error = saveRegistration(domain, std::nullopt, true))
            return error;
        // Whoever finds the domain gone also finds its manager out of service.
        if (const std::shared_ptr<Manager> removed = managers().take(domain.identifier)) {
            std::lock_guard managerLock(removed->m_mutex);
            removed->m_removed = true;
            removed->m_items.clear();
        }
    }
    if (Paths::isPlainFileName(domain.identifier))
        QDir(domainFolder(domain.identifier)).removeRecursively();
    serviceEnded(domain);
    return std::nullopt;
}

std::vector<Domain> Manager::domains()
{
    std::lock_guard lock(registryMutex());
    std::vector<Domain> result;
    if (UserDefaults *defaults = registry()) {
        for (const QVariant &entry : defaults->arrayForKey(DomainsKey)) {
            const QVariantMap map = entry.toMap();
            result.push_back({map.value(IdentifierKey).toString(), map.value(DisplayNameKey).toString()});
        }
    }
    return result;
}

std::shared_ptr<Manager> Manager::forDomain(const Domain &domain)
{
    std::lock_guard lock(registryMutex());
    if (!registration(domain.identifier)) {
        managers().remove(domain.identifier);
        return nullptr;
    }
    std::shared_ptr<Manager> &manager = managers()[domain.identifier];
    if (!manager)
        manager = std::shared_ptr<Manager>(new Manager(domain));
    return manager;
}

Result<QString> Manager::temporaryDirectory() const
{
    const QString path = domainFolder(m_domain.identifier) + QStringLiteral("/Temporary");
    if (!Paths::isPlainFileName(m_domain.identifier) || !Paths::ensureDirectory(path))
        return Error(FileProviderError::CocoaDomain, 513,
                     {{Error::LocalizedDescriptionKey, QStringLiteral("The folder \u201c%1\u201d cannot be made.").arg(path)}});
    return path;
}

std::optional<Error> Manager::disconnect(const QString &reason)
{
    std::lock_guard lock(registryMutex());
    if (!registration(m_domain.identifier))
        return registryError(DomainNotFound, QStringLiteral("The domain %1 is not registered.").arg(m_domain.identifier));
    if (const auto error = saveRegistration(m_domain, reason, false))
        return error;
    serviceEnded(m_domain);
    return std::nullopt;
}

namespace {

struct ServiceEndObservers
{
    std::mutex mutex;
    std::map<int, Manager::ServiceEndObserver> observers;
    int nextId = 1;
};

ServiceEndObservers &serviceEndObservers()
{
    static ServiceEndObservers instance;
    return instance;
}

} // namespace

int Manager::addServiceEndObserver(ServiceEndObserver observer)
{
    ServiceEndObservers &all = serviceEndObservers();
    std::lock_guard lock(all.mutex);
    const int id = all.nextId++;
    all.observers.emplace(id, std::move(observer));
    return id;
}

void Manager::removeServiceEndObserver(int id)
{
    ServiceEndObservers &all = serviceEndObservers();
    std::lock_guard lock(all.mutex);
    all.observers.erase(id);
}

void Manager::serviceEnded(const Domain &domain)
{
    ServiceEndObservers &all = serviceEndObservers();
    // Held while they run, so that an observer removed is not called afterwards.
    std::lock_guard lock(all.mutex);
    for (const auto &[id, observer] : all.observers)
        observer(domain);
}

bool Manager::isDisconnected() const
{
    std::lock_guard lock(registryMutex());
    const auto entry = registration(m_domain.identifier);
    return entry && entry->contains(ReasonKey);
}

QString Manager::disconnectionReason() const
{
    std::lock_guard lock(registryMutex());
    const auto entry = registration(m_domain.identifier);
    return entry ? entry->value(ReasonKey).toString() : QString();
}

bool Manager::isRemoved() const
{
    std::lock_guard lock(m_mutex);
    return m_removed;
}

PendingChange Manager::beginPendingChange(const ItemIdentifier &identifier)
{
    std::lock_guard lock(m_mutex);
    const quint64 id = m_nextPending++;
    m_pending.emplace(id, identifier);
    return PendingChange(weak_from_this(), id);
}

void Manager::endPendingChange(quint64 id)
{
    {
        std::lock_guard lock(m_mutex);
        m_pending.erase(id);
    }
    m_pendingCondition.notify_all();
}

bool Manager::isBelow(const ItemIdentifier &identifier, const ItemIdentifier &ancestor) const
{
    ItemIdentifier current = identifier;
    // Bounded: a record with a cycle must not hang the wait.
    for (int depth = 0; depth < 4096; ++depth) {
        if (current == ancestor)
            return true;
        const auto item = recordedLocked(current);
        if (!item || item->parentItemIdentifier() == current)
            return false;
        current = item->parentItemIdentifier();
    }
    return false;
}

std::optional<Error> Manager::waitForChangesOnItemsBelowItem(const ItemIdentifier &identifier)
{
    const auto task = Task::current();
    CancellationHook hook;
    if (task)
        hook = task->onCancel([this] {
            // Under the lock, so that a waiter between its check and its sleep cannot miss it.
            { std::lock_guard wake(m_mutex); }
            m_pendingCondition.notify_all();
        });
    std::unique_lock lock(m_mutex);
    m_pendingCondition.wait(lock, [&] {
        if (task && task->isCancelled())
            return true;
        for (const auto &[id, item] : m_pending) {
            if (isBelow(item, identifier))
                return false;
        }
        return true;
    });
    if (task && task->isCancelled())
        return FileProviderError::cocoa(FileProviderError::UserCancelled);
    return std::nullopt;
}

void Manager::recordItems(const std::vector<ItemPtr> &items)
{
    std::lock_guard lock(m_mutex);
    if (m_removed)
        return;
    for (const ItemPtr &item : items) {
        if (item)
            m_items.insert_or_assign(item->itemIdentifier(), item);
    }
}

void Manager::forgetItems(const std::vector<ItemIdentifier> &identifiers)
{
    std::lock_guard lock(m_mutex);
    for (const ItemIdentifier &identifier : identifiers)
        m_items.erase(identifier);
}

ItemPtr Manager::recordedLocked(const ItemIdentifier &identifier) const
{
    const auto found = m_items.find(identifier);
    return found == m_items.end() ? nullptr : found->second;
}

ItemPtr Manager::recordedItem(const ItemIdentifier &identifier) const
{
    std::lock_guard lock(m_mutex);
    return recordedLocked(identifier);
}

std::optional<ItemIdentifier> Manager::parentOf(const ItemIdentifier &identifier) const
{
    std::lock_guard lock(m_mutex);
    const auto item = recordedLocked(identifier);
    if (!item)
        return std::nullopt;
    return item->parentItemIdentifier();
}

} // namespace ferrow::fileprovider
