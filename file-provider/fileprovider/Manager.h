#pragma once

#include "fileprovider/Domain.h"
#include "fileprovider/Item.h"
#include "fileprovider/Result.h"

#include "core/Error.h"

#include <QHash>
#include <QString>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace ferrow::fileprovider {

class Manager;

// A change the host has taken from the user and not yet handed to the extension; the manager's
// waitForChangesOnItemsBelowItem() waits for it. Ends when destroyed.
class PendingChange
{
public:
    PendingChange() = default;
    PendingChange(std::weak_ptr<Manager> manager, quint64 id);
    ~PendingChange();
    PendingChange(PendingChange &&other) noexcept;
    PendingChange &operator=(PendingChange &&other) noexcept;
    PendingChange(const PendingChange &) = delete;
    PendingChange &operator=(const PendingChange &) = delete;

private:
    void end();
    std::weak_ptr<Manager> m_manager;
    quint64 m_id = 0;
};

// The system's side of one domain: whether it is registered and connected, its temporary
// folder, the items the system was given (by identifier, with their parents) and the changes
// waiting to reach the extension.
//
// The registered domains are kept in the defaults suite "com.brindlecove.ferrow.fileprovider"
// (key "Domains"), so that every program of the user sees the same list. Thread-safe.
class Manager : public std::enable_shared_from_this<Manager>
{
public:
    static const QString DefaultsSuite; // "com.brindlecove.ferrow.fileprovider"
    static const QString DomainsKey;    // "Domains": [{identifier, displayName, disconnectionReason?}]

    // Registers a domain (again: it is connected anew). An identifier that cannot name a folder
    // is refused.
    static std::optional<Error> add(const Domain &domain);
    // Unregisters a domain and deletes its temporary folder; its manager serves no more.
    static std::optional<Error> remove(const Domain &domain);
    static std::vector<Domain> domains();
    // The manager of a registered domain; none for any other.
    static std::shared_ptr<Manager> forDomain(const Domain &domain);

    const Domain &domain() const { return m_domain; }

    // "<caches>/FerrowFileProvider/Domains/<identifier>/Temporary", made (0700) when missing.
    Result<QString> temporaryDirectory() const;

    // A disconnected domain stays registered, but the system calls its extension no more until
    // it is added again.
    std::optional<Error> disconnect(const QString &reason);
    bool isDisconnected() const;
    QString disconnectionReason() const;
    bool isRemoved() const;

    // The system's part when a domain leaves service (disconnected or removed): whoever shows
    // it stops. Observers run on the thread that disconnected or removed the domain, and are
    // not called any more once removeServiceEndObserver() returned.
    using ServiceEndObserver = std::function<void(const Domain &)>;
    static int addServiceEndObserver(ServiceEndObserver observer);
    static void removeServiceEndObserver(int id);

    // Waits until no pending change concerns the item or anything below it.
    std::optional<Error> waitForChangesOnItemsBelowItem(const ItemIdentifier &identifier);
    [[nodiscard]] PendingChange beginPendingChange(const ItemIdentifier &identifier);

    // The system's record of the items it was handed.
    void recordItems(const std::vector<ItemPtr> &items);
    void forgetItems(const std::vector<ItemIdentifier> &identifiers);
    ItemPtr recordedItem(const ItemIdentifier &identifier) const;
    // The parent of a recorded item; none for an item the system was never handed.
    std::optional<ItemIdentifier> parentOf(const ItemIdentifier &identifier) const;

    // Errors of the registry.
    static constexpr int DomainNotFound = -2001;
    static constexpr int DomainUnusable = -2002;

private:
    friend class PendingChange;
    explicit Manager(Domain domain);
    void endPendingChange(quint64 id);
    bool isBelow(const ItemIdentifier &identifier, const ItemIdentifier &ancestor) const;
    // The recorded item, with `m_mutex` held.
    ItemPtr recordedLocked(const ItemIdentifier &identifier) const;
    static void serviceEnded(const Domain &domain);
    static std::optional<Error> saveRegistration(const Domain &domain, const std::optional<QString> &reason, bool remove);

    const Domain m_domain;
    mutable std::mutex m_mutex;
    std::condition_variable m_pendingCondition;
    // A standard table: a listing's thousands of items go in several times faster than in a QHash.
    std::unordered_map<ItemIdentifier, ItemPtr> m_items;
    std::map<quint64, ItemIdentifier> m_pending;
    quint64 m_nextPending = 1;
    bool m_removed = false;
};

} // namespace ferrow::fileprovider
