#pragma once

#include <QJsonObject>

namespace ferrow::dev {

class DevService;

// The HTTP side of the push service.
//
//   POST /apps/<app_id>/events  Pusher's trigger API: JSON {name, data (text), channels | channel,
//        socket_id?} with the signed query auth_key, auth_timestamp (within 600 s), auth_version
//        "1.0", body_md5 and auth_signature = hex HMAC-SHA256(secret, "POST\n<path>\n<the other
//        query fields, keys lower-cased and sorted, as k=v joined by &>"). 200 {} or 400/401/404/413
//        with a text body, as Pusher answers.
//
// Routes of ours for scripts and manual runs (loopback only, like everything of the service):
//   POST /dev/push {"login", "event", "data"}  the event on the user's private channel (a data
//        value that is not text is sent as its JSON text) -> {"channel", "delivered"}
//   POST /dev/push/drop  the fault switch: drops every push socket -> {"dropped"}
class PushEndpoints
{
public:
    static void install(DevService &service);

    // The data of the "item_mail" event the service pushes to the sender of a stored item mail:
    // {destinations_count, id, sent_at ("yyyy-MM-dd'T'HH:mm:ss.SSSZ"), share_link, title?,
    // first_link_name?}.
    static QJsonObject itemMailEvent(const QJsonObject &mail);
};

} // namespace ferrow::dev
