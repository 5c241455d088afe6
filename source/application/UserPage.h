#pragma once

namespace ferrow {

// The signed-in user's pages on the service's web site.
class UserPage
{
public:
    UserPage() = delete;

    // Opens the web sign-in page of the SDK client's host in the default browser; logs and does
    // nothing while the client has no host.
    static void openSignIn();
};

} // namespace ferrow
