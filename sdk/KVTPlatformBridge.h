#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

// The few platform services the SDK calls: generic-password keychain items, notifications in
// the process and across processes, and the current time. One narrow seam, so that the SDK's
// own logic reads the same whichever platform layer sits below it.

namespace kvt::bridge {

// Result codes of keychain calls, numbered as the keychain's own status codes.
enum KeychainStatus : int {
    KeychainSuccess = 0,
    KeychainItemNotFound = -25300,
    KeychainDuplicateItem = -25299,
    KeychainFailure = -25293,
};

struct KeychainQuery
{
    QString service;
    QString account;
    QString accessGroup;        // empty: the process's own
    bool synchronizable = false;
};

enum class KeychainAccessibility { WhenUnlocked, AfterFirstUnlock };

int keychainCopy(const KeychainQuery &query, QByteArray *data);
int keychainAdd(const KeychainQuery &query, const QByteArray &data, KeychainAccessibility accessibility);
int keychainUpdate(const KeychainQuery &query, const QByteArray &data, KeychainAccessibility accessibility);
int keychainDelete(const KeychainQuery &query);

// Posts to the process's default notification center, later, on the main thread.
void postNotificationAsync(const QString &name, const QVariantMap &userInfo = {});
// Posts to the other processes of this user.
void postDistributedNotification(const QString &name);

QDateTime now();

} // namespace kvt::bridge
