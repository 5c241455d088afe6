/*
 * Keeps the session's user, enterprise and user list behind one mutex and announces each store
 * with a signal. A setter locks, stores the value, hands its signal to deliverLocked, swaps out
 * the direct deliveries, unlocks and runs them. On the manager's own thread with nothing queued,
 * the signal therefore fires before the setter returns; otherwise it goes through
 * ferrow::dispatchTo. Getters return copies made under the lock.
 */
#include "model/MCSUsersManager.h"

#include "model/GroupsManager.h"
#include "model/MCSAddressesManager.h"

#include "core/Dispatch.h"

#include <QCoreApplication>
#include <QThread>

namespace {

// Decides whether setMe drops the caches. Identifiers can only rule a match out, and the logins
// must be equal as well: identifier 7 against 8 differs whatever the logins, while 7 against an
// absent identifier is the same account if the logins agree. Nobody against nobody is the same, so
// a repeated logout drops nothing.
bool isSameAccount(const std::optional<MCSUser> &a, const std::optional<MCSUser> &b)
{
    if (!a || !b)
        return !a && !b;
    if (a->identifier() && b->identifier() && !(*a->identifier() == *b->identifier()))
        return false;
    return a->login() == b->login();
}

} // namespace

MCSUsersManager *MCSUsersManager::sharedManager()
{
    static MCSUsersManager *manager = [] {
        auto *created = new MCSUsersManager;
        created->m_ownsSharedCaches = true;
        // The move happens inside the static's initializer, before another thread can get the
        // pointer. Qt requires moveToThread to be called from the thread the object lives in,
        // which here is the creating one.
        if (QCoreApplication *application = QCoreApplication::instance())
            created->moveToThread(application->thread());
        return created;
    }();
    return manager;
}

MCSUsersManager::MCSUsersManager(QObject *parent)
    : QObject(parent)
{
}

void MCSUsersManager::deliverLocked(std::function<void()> emitSignal)
{
    // With a delivery still queued, even a call on the manager's thread must queue, or its newer
    // signal would overtake the older one.
    if (QThread::currentThread() == thread() && m_pendingDeliveries == 0) {
        m_directDeliveries.push_back(std::move(emitSignal));
        return;
    }
    ++m_pendingDeliveries;
    ferrow::dispatchTo(this, [this, emitSignal = std::move(emitSignal)] {
        {
            std::lock_guard lock(m_mutex);
            --m_pendingDeliveries;
        }
        emitSignal();
    });
}

namespace {

// Runs the deliveries that were decided under the lock, after it is released, so that
// observers may call back into the manager.
void runDirect(std::vector<std::function<void()>> deliveries)
{
    for (const auto &delivery : deliveries)
        delivery();
}

} // namespace

std::optional<MCSUser> MCSUsersManager::me() const
{
    std::lock_guard lock(m_mutex);
    return m_me;
}

void MCSUsersManager::setMe(std::optional<MCSUser> me)
{
    std::vector<std::function<void()>> direct;
    {
        std::lock_guard lock(m_mutex);
        const bool accountChanged = !isSameAccount(m_me, me);
        m_me = me;
        deliverLocked([this, me] { Q_EMIT meChanged(me); });
        if (accountChanged) {
            // The clearing runs with m_mutex held, so me() cannot return the new user before the
            // old lists are gone. Neither clear() may call back into this manager on this thread,
            // because std::mutex is not recursive.
            if (m_ownsSharedCaches) {
                GroupsManager::shared().clear();
                MCSAddressesManager::sharedManager()->clear();
            }
            if (!m_users.empty()) {
                m_users.clear();
                deliverLocked([this] { Q_EMIT usersChanged({}); });
            }
            deliverLocked([this] { Q_EMIT this->accountChanged(); });
        }
        direct.swap(m_directDeliveries);
    }
    runDirect(std::move(direct));
}

std::optional<MCSEnterprise> MCSUsersManager::currentEnterprise() const
{
    std::lock_guard lock(m_mutex);
    return m_currentEnterprise;
}

void MCSUsersManager::setCurrentEnterprise(std::optional<MCSEnterprise> enterprise)
{
    std::vector<std::function<void()>> direct;
    {
        std::lock_guard lock(m_mutex);
        m_currentEnterprise = enterprise;
        deliverLocked([this, enterprise] { Q_EMIT currentEnterpriseChanged(enterprise); });
        direct.swap(m_directDeliveries);
    }
    runDirect(std::move(direct));
}

std::vector<MCSUser> MCSUsersManager::users() const
{
    std::lock_guard lock(m_mutex);
    return m_users;
}

void MCSUsersManager::setUsers(std::vector<MCSUser> users)
{
    std::vector<std::function<void()>> direct;
    {
        std::lock_guard lock(m_mutex);
        // This must stay a copy, since the next statement moves the parameter into the signal's
        // closure.
        m_users = users;
        deliverLocked([this, users = std::move(users)] { Q_EMIT usersChanged(users); });
        direct.swap(m_directDeliveries);
    }
    runDirect(std::move(direct));
}

MCSUsersManager::Snapshot MCSUsersManager::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return {m_me, m_currentEnterprise};
}

std::optional<MCSUser> MCSUsersManager::userWithID(const std::optional<MCSNumber> &identifier) const
{
    std::lock_guard lock(m_mutex);
    const qint64 wanted = longLongValue(identifier);
    // With identifiers 5, absent and 0 in the list, a search for an absent identifier returns the
    // second user.
    for (const MCSUser &user : m_users) {
        if (longLongValue(user.identifier()) == wanted)
            return user;
    }
    return std::nullopt;
}

std::optional<QString> MCSUsersManager::currentUserMyFolderName() const
{
    std::lock_guard lock(m_mutex);
    return m_me ? m_me->cloudHome() : std::nullopt;
}

std::vector<MCSAddress> MCSUsersManager::emailFilterdAddress() const
{
    std::lock_guard lock(m_mutex);
    std::vector<MCSAddress> addresses;
    for (const MCSUser &user : m_users) {
        if (user.email() && !user.email()->isEmpty())
            addresses.push_back(MCSAddress::fromUser(user));
    }
    return addresses;
}
