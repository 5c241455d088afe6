#pragma once

#include <memory>

namespace ferrow::dev {

class ContentStore;
class DevService;

// The signed-in user, the enterprise's users and groups (also as the obfuscated Base64 indexes),
// the enterprise with its settings, "/appinfo", the program's report of its version, device
// registration and the device-authorisation URL, the push channel's authoriser, avatars and
// group icons. Every route needs a valid bearer token.
class AccountEndpoints
{
public:
    static void install(DevService &service, const std::shared_ptr<ContentStore> &store);
};

} // namespace ferrow::dev
