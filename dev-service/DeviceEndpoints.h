#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace ferrow::dev {

class DevService;
class DevServiceState;

// The device flow of an enterprise that restricts devices.
//
//   POST /users/devices {detail, description, os, uuid, version}  (bearer only: the device is
//        not registered yet) -> 201 {user_id, digest, uuid, description, permitted_at?}
//        (permitted_at in seconds since 2001-01-01 UTC, present once the device may be used);
//        400 same_uuid_exists_in_enterprise when another user of the enterprise registered the
//        uuid, 400 invalid_request without a uuid.
//
//   GET /users/devices/auth_url (bearer and device headers) -> 200 {"url": "<web>/devices/authorize/<token>"}
//        for a registered, permitted device; the device refusals of DevService::authorize()
//        otherwise, and 401 not_set_device_restriction for an enterprise that does not restrict
//        devices (there is nothing to authorize).
//   GET /devices/authorize/<token>: the web page the one-time URL opens; each token is
//        accepted once (200), then and for unknown tokens the page says the link is spent (404).
//
// Each user's devices go through none -> registered -> permitted; DevService::authorize() reads
// them from the data's "devices". Whether an administrator must approve is a switch: with
// approval required (the default) a new registration waits until permit(); without it the
// registration is permitted at once. Enterprises without "device_restriction" never wait.
//
// Routes of ours for scripts and manual runs (loopback only, like everything of the service):
//   POST /dev/devices/approval {"required": bool}
//   POST /dev/devices/permit {"login", "uuid"?, "permitted"?: bool (default true)}
//   POST /dev/devices/refuse {"code", "method"?, "path"? (regular expression), "times"?}
//   GET  /dev/devices/state?login=...  -> {"state": "none"|"registered"|"permitted"}
//   POST /dev/devices/restriction {"enabled": bool, "account"?: enterprise (default: the first)}
class DeviceEndpoints
{
public:
    static void install(DevService &service);

    static void setApprovalRequired(DevServiceState &state, bool required);
    static bool approvalRequired(const DevServiceState &state);
    // Approves (or withdraws) the devices of `login`, all of them or the one of `uuid`. False
    // when there is no such device.
    static bool permit(DevServiceState &state, const QString &login, const QString &uuid = {}, bool permitted = true);
    // The device `login` registered under `uuid`, as stored (with its digest); none when there is
    // no such device.
    static std::optional<QJsonObject> findDevice(const DevServiceState &state, const QString &login, const QString &uuid);
    // "none", "registered" or "permitted".
    static QString deviceState(const DevServiceState &state, const QString &login);

    // Turns the device restriction of an enterprise (empty: the first one of the data) on or
    // off. False when there is no such enterprise.
    static bool setDeviceRestriction(DevServiceState &state, bool enabled, const QString &account = {});

    // The one-time authorization tokens handed out and whether each was used.
    static bool authorizationTokenIssued(const DevServiceState &state, const QString &token);
    static bool authorizationTokenUsed(const DevServiceState &state, const QString &token);

    // Answers matching requests with 401 and this device-restriction code, whatever the state
    // says: any code, "not_set_device_restriction" included. `path` is a regular expression
    // over the whole path (default: every path but our own /dev routes); `times` < 0 means
    // until removed. Returns the fault's id (FaultInjector::remove()).
    static int refuse(DevService &service, const QString &code, const QString &method = {},
                      const QString &path = QStringLiteral("/(?!dev/).*"), int times = -1);
};

} // namespace ferrow::dev
