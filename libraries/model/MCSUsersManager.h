#pragma once

#include "model/MCSAddress.h"
#include "model/MCSEnterprise.h"
#include "model/MCSUser.h"

#include <QObject>

#include <mutex>
#include <optional>
#include <vector>

// Who is signed in: the signed-in user, the enterprise and the enterprise's user list, held in
// memory for the whole process. Any thread may read or set; each value is read and replaced
// whole under one lock, and the change signals always arrive on the manager's (main) thread, in
// the order the values were stored, each carrying the value that was set.
//
// A change of account (another user, or nobody) empties the per-account caches — the user list
// and the shared group list — before anyone can read them, so the next account never sees the
// previous account's data; accountChanged() tells other caches to do the same.
class MCSUsersManager : public QObject
{
    Q_OBJECT

public:
    struct Snapshot
    {
        std::optional<MCSUser> me;
        std::optional<MCSEnterprise> currentEnterprise;
    };

    // Created on first use, on the application's main thread, and never released.
    static MCSUsersManager *sharedManager();

    explicit MCSUsersManager(QObject *parent = nullptr);

    std::optional<MCSUser> me() const;
    void setMe(std::optional<MCSUser> me);
    std::optional<MCSEnterprise> currentEnterprise() const;
    void setCurrentEnterprise(std::optional<MCSEnterprise> enterprise);
    // Empty when not fetched.
    std::vector<MCSUser> users() const;
    void setUsers(std::vector<MCSUser> users);

    // The user and the enterprise read together, consistent with each other.
    Snapshot snapshot() const;

    // The first user of users() whose identifier has the same 64-bit value (absent counts as 0).
    std::optional<MCSUser> userWithID(const std::optional<MCSNumber> &identifier) const;
    // The signed-in user's cloud home; absent when nobody is signed in or it has none.
    std::optional<QString> currentUserMyFolderName() const;
    // One address per user of users() with a non-empty e-mail, in list order.
    std::vector<MCSAddress> emailFilterdAddress() const;

Q_SIGNALS:
    // Emitted for every call of the setter, also when the value equals the old one.
    void meChanged(const std::optional<MCSUser> &me);
    void currentEnterpriseChanged(const std::optional<MCSEnterprise> &enterprise);
    void usersChanged(const std::vector<MCSUser> &users);
    // The signed-in account changed (sign-in of another user, or logout).
    void accountChanged();

private:
    // Runs `emitSignal` on the manager's thread. Called with m_mutex held, so that signals
    // queued from several threads keep the order of the stores.
    void deliverLocked(std::function<void()> emitSignal);

    mutable std::mutex m_mutex;
    std::optional<MCSUser> m_me;
    std::optional<MCSEnterprise> m_currentEnterprise;
    std::vector<MCSUser> m_users;
    // Only the shared manager empties the process-wide caches (the group list).
    bool m_ownsSharedCaches = false;
    // Deliveries queued to the manager's thread and not yet run.
    int m_pendingDeliveries = 0;
    // Deliveries decided under the lock that run right after it is released.
    std::vector<std::function<void()>> m_directDeliveries;
};
