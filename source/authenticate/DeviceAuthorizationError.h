#pragma once

#include <QHashFunctions>
#include <QString>

namespace ferrow {

// The service's device-restriction refusals (401 with one of these codes), as the sign-in flow
// tells them apart. Built from the code text, exactly and case-sensitively; any other text is
// `unknown`.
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

    // The text the sign-in screens show for the case; "unknown" (untranslated) for `unknown`
    // and `notSetQuorvane`.
    QString localizedMessage() const;
    // What a log line shows: the same text.
    QString description() const { return localizedMessage(); }

private:
    Case m_case;
};

inline size_t qHash(DeviceAuthorizationError error, size_t seed = 0)
{
    return ::qHash(int(error.value()), seed);
}

} // namespace ferrow
