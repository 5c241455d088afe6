#pragma once

namespace ferrow::dev {

class DevService;

// The endpoints the SDK's client core is exercised against: the signed-in user, the obfuscated
// (Base64-wrapped) user list and a binary group icon. Error bodies of every shape, HTML pages
// and empty answers come from the fault injector on any of them.
//
//   GET /users/me                  the bearer's user (no password or one-time token)
//   GET /users/obfuscated_index    200, body = Base64 of the JSON array of the users
//   GET /groups/<id>/icon          200, a PNG image
class SdkCoreEndpoints
{
public:
    static void install(DevService &service);
};

} // namespace ferrow::dev
