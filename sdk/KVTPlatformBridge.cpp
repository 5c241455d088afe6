#include "KVTPlatformBridge.h"

// Interim: stands until the platform keychain and notification centers are merged in.
#include <QMap>
#include <mutex>

namespace kvt::bridge {

namespace {
std::mutex g_mutex;
QMap<QString, QByteArray> g_items;
QString keyOf(const KeychainQuery &q) { return q.service + QChar(0) + q.account + QChar(0) + q.accessGroup; }
} // namespace

int keychainCopy(const KeychainQuery &query, QByteArray *data)
{
    std::lock_guard lock(g_mutex);
    auto it = g_items.find(keyOf(query));
    if (it == g_items.end())
        return KeychainItemNotFound;
    *data = *it;
    return KeychainSuccess;
}

int keychainAdd(const KeychainQuery &query, const QByteArray &data, KeychainAccessibility)
{
    std::lock_guard lock(g_mutex);
    if (g_items.contains(keyOf(query)))
        return KeychainDuplicateItem;
    g_items.insert(keyOf(query), data);
    return KeychainSuccess;
}

int keychainUpdate(const KeychainQuery &query, const QByteArray &data, KeychainAccessibility)
{
    std::lock_guard lock(g_mutex);
    if (!g_items.contains(keyOf(query)))
        return KeychainItemNotFound;
    g_items.insert(keyOf(query), data);
    return KeychainSuccess;
}

int keychainDelete(const KeychainQuery &query)
{
    std::lock_guard lock(g_mutex);
    return g_items.remove(keyOf(query)) ? KeychainSuccess : KeychainItemNotFound;
}

void postNotificationAsync(const QString &, const QVariantMap &) {}
void postDistributedNotification(const QString &) {}

QDateTime now()
{
    return QDateTime::currentDateTimeUtc();
}

} // namespace kvt::bridge
