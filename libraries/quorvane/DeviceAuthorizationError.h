#pragma once

#include <QHashFunctions>
#include <QString>

namespace ferrow {

// The service's device-restriction refusals (a 400 or 401 with one of these codes), as the
// sign-in flows of FerrowOSX and FerrowAuthenticator tell them apart. Built from the code text,
// exactly and case-sensitively; any other text is `unknown`.
//
// Shared with FerrowAuthenticator: keep this file free of anything but QtCore and platform/core.
// Each program words the cases with texts of its own strings table (description()).
class DeviceAuthorizationError
{
public:
    enum Case {
        unknown,
        deviceExistsButDigestWrong,    // "device_exists_but_digest_wrong"
        noDeviceHasBeenRegistered,     // "no_device_has_been_registered"
        requestHeaderHasNoDigest,      // "request_header_has_no_digest"
        thisDeviceDoesNotPermittedByAdmin, // "this_device_does_not_be_permitted_by_admin"
        requestHeaderHasNoUuid,        // "request_header_has_no_uuid"
        deviceExistsButUuidWrong,      // "device_exists_but_uuid_wrong"
        notSetQuorvane,                // "not_set_device_restriction"
    };

    constexpr DeviceAuthorizationError(Case value = unknown) : m_case(value) {}
    explicit DeviceAuthorizationError(const QString &code);

    constexpr Case value() const { return m_case; }
    constexpr operator Case() const { return m_case; }

    // The service's code of the case; empty for `unknown`.
    QString code() const;
    // The text a program shows for the case, given its texts of the two refusals the user can
    // act on: a device waiting for approval (`thisDeviceDoesNotPermittedByAdmin`), a device the
    // service does not know or knows under other headers (the other device cases); the
    // untranslated word "unknown" for `unknown` and `notSetQuorvane`.
    QString description(const QString &notPermittedText, const QString &notRegisteredText) const;

private:
    Case m_case;
};

inline size_t qHash(DeviceAuthorizationError error, size_t seed = 0)
{
    return ::qHash(int(error.value()), seed);
}

} // namespace ferrow
