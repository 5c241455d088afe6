/*
 * Serves a share link's page to GET and POST alike. Both routes run showLink, which holds the
 * store's mutex while it finds the link by the key in the path, then checks expiry, then the
 * password, and lists the item names last. Each check that fails sends its own page and ends the
 * request, so item names appear only after all of them pass. The visitor needs no login, and
 * nothing is remembered between requests.
 */
#include "ShareLinkPageEndpoints.h"

#include "ContentStore.h"
#include "DevService.h"
#include "HttpJson.h"
#include "ItemEndpoints.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>

#include <httplib.h>

namespace ferrow::dev {

namespace {

using httplib::Request;
using httplib::Response;

// Every text on the page comes from users (link and item names): escaped, never markup.
void sendPage(Response &response, int status, const QString &title, const QString &body)
{
    // The body goes in as markup, so callers escape the names they put in it. Both arguments are
    // filled in by one call, so a "%2" inside a title stays plain text.
    const QString page = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                                        "<body><h1>%1</h1>%2</body></html>\n")
                             .arg(title.toHtmlEscaped(), body);
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(page.toStdString(), "text/html; charset=utf-8");
}

struct Link
{
    QJsonObject mail;        // as stored
    QJsonObject destination; // as the sender sees it, with its access key
    QJsonArray items;        // the shared items, as the sender sees them
};

// Scans the mails in order and returns the first match, or nullopt. The caller must hold the
// store's mutex.
std::optional<Link> linkWithKey(ContentStore &store, const QString &key)
{
    for (const QJsonValue &value : std::as_const(store.itemMails)) {
        const QJsonObject mail = value.toObject();
        if (!mail.value(QStringLiteral("share_link")).toBool())
            continue;
        // The visitor has no login, so the mail is rendered as its own sender would see it; the
        // access keys are read from that rendering.
        const QJsonObject shown = ItemEndpoints::itemMailJson(store, mail, mail.value(QStringLiteral("login")).toString());
        for (const QJsonValue &destination : shown.value(QStringLiteral("destinations")).toArray()) {
            if (destination.toObject().value(QStringLiteral("access_key")).toString() == key)
                return Link{mail, destination.toObject(), shown.value(QStringLiteral("posted_items")).toArray()};
        }
    }
    return std::nullopt;
}

void showLink(ContentStore &store, const Request &request, Response &response, bool posted)
{
    std::lock_guard lock(store.mutex);
    store.ensureLoaded();
    const std::optional<Link> link = linkWithKey(store, http::pathArgument(request, 1));
    if (!link) {
        sendPage(response, 404, QStringLiteral("Link not found"), QStringLiteral("<p>No share link has this address.</p>"));
        return;
    }
    // Only the date part counts, in UTC: a link with "2030-05-10T08:00:00Z" opens all through 10
    // May and answers 410 from 11 May. Without a readable date the link does not expire.
    const QDate expiry = QDate::fromString(link->mail.value(QStringLiteral("expires_at")).toString().left(10), Qt::ISODate);
    if (expiry.isValid() && expiry < QDateTime::currentDateTimeUtc().date()) {
        sendPage(response, 410, QStringLiteral("Link expired"), QStringLiteral("<p>This share link has expired.</p>"));
        return;
    }
    const QString name = link->destination.value(QStringLiteral("identifier")).toString();
    const QString password = link->mail.value(QStringLiteral("password")).toString();
    if (!password.isEmpty()) {
        // The form is read only for a POST; a GET always gets the empty form.
        const bool typed = posted && http::formFields(request).value(QStringLiteral("password")) == password;
        if (!typed) {
            const QString form = QStringLiteral("%1<form method=\"post\"><label>Password <input type=\"password\" name=\"password\"></label>"
                                                " <button type=\"submit\">Open</button></form>")
                                     .arg(posted ? QStringLiteral("<p>The password is not right.</p>") : QString());
            // The first showing of the form is a plain 200, a wrong password 403.
            sendPage(response, posted ? 403 : 200, name, form);
            return;
        }
    }
    QString list = QStringLiteral("<p>Shared items:</p><ul>");
    for (const QJsonValue &item : link->items)
        list += QStringLiteral("<li>%1</li>").arg(item.toObject().value(QStringLiteral("name")).toString().toHtmlEscaped());
    list += QStringLiteral("</ul>");
    sendPage(response, 200, name, list);
}

} // namespace

void ShareLinkPageEndpoints::install(DevService &service, const std::shared_ptr<ContentStore> &store)
{
    // The handlers hold the shared pointer by value, which keeps the store alive as long as they
    // exist.
    service.get("/dl/([^/]+)", [store](const Request &request, Response &response) { showLink(*store, request, response, false); });
    service.post("/dl/([^/]+)", [store](const Request &request, Response &response) { showLink(*store, request, response, true); });
}

} // namespace ferrow::dev
