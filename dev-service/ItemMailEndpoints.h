#pragma once

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <optional>

namespace httplib {
struct Response;
} // namespace httplib

namespace ferrow::dev {

class ContentStore;
class DevService;

// What the service demands of a new item mail, and the outcome it later pushes.
//
// POST /item_mails is refused (400, the typed error body) for
//   "invalid_email_address"   a recipient without a plain address of the form local@domain.tld
//   "invalid_parameter"       a language other than "ja"/"en", a download limit other than 0 or 1,
//                             an expiry date that is not "yyyy-MM-dd" or lies before today
//   "password_required"       no password where the enterprise requires one
//   "download_limit_required" an unlimited recipient where the enterprise restricts downloads
//   "expires_at_required"     no expiry date where the enterprise requires one
//   "expires_at_exceeds_limit" an expiry date past the enterprise's longest term ("max_limit" days)
// The recipient checks apply to item mails, not to share links (whose destinations are links).
//
// Route of ours for tests and manual runs:
//   POST /dev/item_mails/failure {"error_code": "<code>" | null}  from now on the "item_mail" push
//        of every accepted mail reports that failure (null: success again) -> {"error_code"}
class ItemMailEndpoints
{
public:
    static void install(DevService &service);

    // Answers the refusal of the body for the sender `login` and returns true; false when the
    // body may be stored.
    static bool refuse(const ContentStore &store, const QString &login, const QJsonObject &body, httplib::Response &response);
    // The push of an accepted mail, with the failure switch applied.
    static QJsonObject pushEvent(const ContentStore &store, const QJsonObject &mail);

    // The state key of the failure switch.
    static const QString FailureKey; // "item_mail_push_error_code"
    // How long after its answer an accepted mail is pushed as sent.
    static constexpr std::chrono::milliseconds SendingTime{300};
};

} // namespace ferrow::dev
