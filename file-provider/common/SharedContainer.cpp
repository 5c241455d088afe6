#include "SharedContainer.h"

#include "core/Log.h"
#include "core/UserDefaults.h"

#include <QJsonDocument>

#include <mutex>

FERROW_LOG_TAG("SharedContainer");

namespace ferrow::common {

const QString SharedContainer::appGroupIdentifier = QStringLiteral("group.com.brindlecove.ferrow.macos");
const QString SharedContainer::currentUserKey = QStringLiteral("currentUser");
const QString SharedContainer::exportLogFilename = QStringLiteral("FerrowFileProvider.log");

// The SDK posts the same name (kvt::FerrowCredentialDidUpdateNotification) whenever it writes the
// shared credential.
const QString CommonNotifications::FerrowClassicDidUpdateCredential =
    QStringLiteral("com.brindlecove.ferrow.macos.classic.did.update.credential");
const QString CommonNotifications::FerrowClassicWillUpdateSoftware =
    QStringLiteral("com.brindlecove.ferrow.macos.classic.will.update.software");
const QString CommonNotifications::FerrowExceededErrorLimit =
    QStringLiteral("com.brindlecove.ferrow.macos.fileprovider.exceeded.error.limit");

UserDefaults *SharedContainer::sharedContainer()
{
    return UserDefaults::suite(appGroupIdentifier);
}

std::optional<KVTUser> SharedContainer::currentUser()
{
    UserDefaults *defaults = sharedContainer();
    if (!defaults)
        return std::nullopt;
    defaults->synchronize();
    const QByteArray data = defaults->dataForKey(currentUserKey);
    if (data.isEmpty())
        return std::nullopt;
    // Asked before every upload of the mount, and seldom changed: the record last read is
    // decoded once.
    static std::mutex mutex;
    static QByteArray lastData;
    static std::optional<KVTUser> lastUser;
    {
        std::lock_guard lock(mutex);
        if (data == lastData)
            return lastUser;
    }
    const QJsonDocument document = QJsonDocument::fromJson(data);
    auto decoded = KVTUser::decode(document.object());
    std::optional<KVTUser> user;
    if (decoded)
        user = decoded.value();
    else
        TLOG_WARN(QStringLiteral("the recorded current user is not a user record"));
    std::lock_guard lock(mutex);
    lastData = data;
    lastUser = user;
    return user;
}

void SharedContainer::setCurrentUser(const std::optional<KVTUser> &user)
{
    UserDefaults *defaults = sharedContainer();
    if (!defaults)
        return;
    if (user)
        defaults->setValue(currentUserKey, QJsonDocument(user->json).toJson(QJsonDocument::Compact));
    else
        defaults->removeObject(currentUserKey);
    defaults->synchronize();
}

} // namespace ferrow::common
