/*
 * Takes jobs over HTTP, checks them, records them and carries them out within the request handler.
 * The members are checked first, then a move's object and owner are looked up, and only then is
 * the job recorded, so a refused job leaves no entry. A move hands the object's file from the
 * TransferPeer to the ContentStore; its outcome travels in a push event, while the answer is 200
 * either way. Both routes share one FinishEventControls, which decides how that event goes out.
 */
#include "HelperJobEndpoints.h"

#include "ContentStore.h"
#include "DevService.h"
#include "HttpJson.h"
#include "StreamDigest.h"
#include "TransferPeer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QStringList>

#include <httplib.h>

#include <chrono>
#include <mutex>

namespace ferrow::dev {

namespace {

// The members each act needs, besides "act".
QStringList membersOf(const QString &act)
{
    if (act == QLatin1String("move_to_tamble"))
        return {QStringLiteral("sid"), QStringLiteral("jid"), QStringLiteral("name")};
    if (act == QLatin1String("remove"))
        return {QStringLiteral("sid"), QStringLiteral("path"), QStringLiteral("user")};
    // An empty list marks an unknown or missing act, which works because both known acts need
    // members.
    return {};
}

// How the finish events of later moves go out.
struct FinishEventControls
{
    // Guards the members below, which one request may set while another reads them.
    std::mutex mutex;
    QString error;
    bool withhold = false;
    std::chrono::milliseconds delay{100};
};

// The hex SHA-1 of a file, read in pieces; empty when it cannot be read.
QByteArray fileSha1(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    StreamDigest digest = StreamDigest::sha1();
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(buffer.data(), buffer.size());
        // A read error gives an empty result, which cannot be mistaken for a digest: even an empty
        // file has one of 40 hex digits.
        if (got < 0)
            return {};
        if (got == 0)
            break;
        digest.update(buffer.constData(), size_t(got));
    }
    return digest.result().toHex();
}

// The login whose large-file account is `vortaUser`.
QString loginOfVortaUser(DevService &service, const QString &vortaUser)
{
    // The accounts are keyed by login, so finding one by its "user" member takes a walk through
    // them.
    const QJsonObject accounts = service.state().value(QStringLiteral("vorta_accounts")).toObject();
    for (auto it = accounts.begin(); it != accounts.end(); ++it) {
        if (it.value().toObject().value(QStringLiteral("user")).toString() == vortaUser)
            return it.key();
    }
    return {};
}

// Moves the object into the folder; the error text of the finish event, empty on success.
// `storedName` receives the name the file got; `access` is the channel the job came by.
QString moveToTamble(DevService &service, ContentStore &store, const TransferPeer::Object &object, const QString &login,
                     const QString &access, const QString &folderID, const QString &name, QString *storedName)
{
    // Held to the end, hashing included, so that no other holder of this mutex can take the chosen
    // name before the file is stored under it.
    std::lock_guard lock(store.mutex);
    store.ensureLoaded();
    // Folder, permission and name are checked before any file is touched, so these refusals leave
    // the object where it is.
    const auto folder = store.resolve(folderID, login, ContentStore::Kind::Folder);
    if (!folder)
        return QStringLiteral("not_found");
    if (!store.can(*folder, login, QStringLiteral("can_upload")))
        return QStringLiteral("permission_denied");
    if (!ContentStore::acceptableName(name))
        return QStringLiteral("invalid_name");
    // The sid makes the file name. A leftover of that name has to go first, because neither
    // QFile::rename nor QFile::copy overwrites an existing file.
    const QString target = QDir(store.contentDirectory()).filePath(QStringLiteral("vorta-") + object.sid);
    QFile::remove(target);
    // The object's own file becomes the content; a copy only across file systems.
    if (!QFile::rename(object.filePath, target) && !QFile::copy(object.filePath, target))
        return QStringLiteral("storage_error");
    // Read at the new place, since object.filePath no longer exists after a rename.
    const QByteArray sha1 = fileSha1(target);
    const QString free = store.childNamed(*folder, name) ? store.freeName(*folder, name) : name;
    store.storeFileAt(*folder, free, target, QFileInfo(target).size(), sha1, login, access);
    // Removed last, once the store has the file. The caller passes one string as both `name` and
    // `storedName`, so the assignment below must stay after the last use of `name`.
    service.transferPeer().removeObject(object.sid);
    *storedName = free;
    return {};
}

} // namespace

void HelperJobEndpoints::install(DevService &service, const std::shared_ptr<ContentStore> &store)
{
    // Each handler holds a copy of this pointer, so the controls live as long as the routes. The
    // "/job" handler holds the service by reference, so the service must outlive it.
    auto controls = std::make_shared<FinishEventControls>();
    service.post("/dev/helper_jobs/finish_event", [controls](const httplib::Request &request, httplib::Response &response) {
        const QJsonObject body = http::jsonBody(request);
        // Each request sets all three, so a member left out returns to its default: {"withhold":
        // true} also clears an earlier error and puts the delay back to 100 ms.
        std::lock_guard lock(controls->mutex);
        controls->error = body.value(QStringLiteral("error")).toString();
        controls->withhold = body.value(QStringLiteral("withhold")).toBool();
        controls->delay = std::chrono::milliseconds(body.value(QStringLiteral("delay_ms")).toInteger(100));
        http::sendJson(response, 200, QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}});
    });
    service.post("/job", [&service, store, controls](const httplib::Request &request, httplib::Response &response) {
        bool isObject = false;
        const QJsonObject job = http::jsonBody(request, &isObject);
        const QString act = job.value(QStringLiteral("act")).toString();
        const QStringList members = membersOf(act);
        if (!isObject || members.isEmpty()) {
            http::sendBareError(response, 400, QStringLiteral("unknown act"));
            return;
        }
        // Surplus members are reported before missing ones: a "remove" with "sid" and "jid" alone
        // is refused for the unknown "jid", not for the absent "path".
        for (auto it = job.begin(); it != job.end(); ++it) {
            if (it.key() != QLatin1String("act") && !members.contains(it.key())) {
                http::sendBareError(response, 400, QStringLiteral("unknown member: ") + it.key());
                return;
            }
        }
        for (const QString &member : members) {
            if (!job.value(member).isString() || job.value(member).toString().isEmpty()) {
                http::sendBareError(response, 400, QStringLiteral("bad member: ") + member);
                return;
            }
        }
        std::optional<TransferPeer::Object> object;
        QString login;
        if (act == QLatin1String("move_to_tamble")) {
            object = service.transferPeer().objectBySid(job.value(QStringLiteral("sid")).toString());
            // A missing object and an owner without a login both end in the 404 below.
            login = object ? loginOfVortaUser(service, object->user) : QString();
            if (login.isEmpty()) {
                http::sendBareError(response, 404, QStringLiteral("no such object"));
                return;
            }
        }
        // Recorded before the move is tried, so a move that then fails is listed too. toArray()
        // gives a copy, which has to be inserted again after the append.
        service.state().update([&job](QJsonObject &data) {
            QJsonArray jobs = data.value(QStringLiteral("helper_jobs")).toArray();
            jobs.append(job);
            data.insert(QStringLiteral("helper_jobs"), jobs);
        });
        // The staged copy of a finished download goes.
        if (act == QLatin1String("remove"))
            service.transferPeer().removeObject(job.value(QStringLiteral("sid")).toString());
        // Stays empty for "remove", which is how the code after the answer knows that there is
        // nothing to push.
        QJsonObject event;
        if (object) {
            QString storedName = job.value(QStringLiteral("name")).toString();
            // `storedName` starts as the wanted name and changes only on success, so the event
            // names a file even when the move fails.
            const QString error = moveToTamble(service, *store, *object, login, ContentStore::accessOf(request), job.value(QStringLiteral("jid")).toString(),
                                               storedName, &storedName);
            const auto user = service.state().user(login);
            event = QJsonObject{{QStringLiteral("action"), QStringLiteral("finish_uploading")},
                                {QStringLiteral("account_id"), user ? user->value(QStringLiteral("account_id")).toInteger() : 0},
                                {QStringLiteral("file_name"), storedName},
                                {QStringLiteral("sid"), object->sid},
                                {QStringLiteral("error"), error}};
        }
        http::sendJson(response, 200, QJsonObject{{QStringLiteral("status"), QStringLiteral("accepted")}});
        if (event.isEmpty())
            return;
        // The service finishes the job after answering and tells the uploader on the push
        // channel, so the answer always comes first.
        std::lock_guard lock(controls->mutex);
        // Replaces the move's own result, success included: the file may be stored while the event
        // reports this error. The controls are read only now, so a change made during the move
        // still applies to its event.
        if (!controls->error.isEmpty())
            event.insert(QStringLiteral("error"), controls->error);
        if (!controls->withhold)
            service.push().pushToUserLater(login, QStringLiteral("vorta/finish_uploading"), event, controls->delay);
    });
}

} // namespace ferrow::dev
