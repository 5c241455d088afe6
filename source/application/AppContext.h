#pragma once

#include "support/authenticate/AuthenticateContext.h"

#include <optional>

namespace ferrow {

// The sign-in state kept between the password step and the end of device authorisation: the
// context of the last password sign-in through the login form in this run, or none. The sign-in
// window writes and reads it; logout clears it.
class AppContext
{
public:
    const std::optional<AuthenticateContext> &authenticate() const { return m_authenticate; }
    void setAuthenticate(std::optional<AuthenticateContext> context) { m_authenticate = std::move(context); }

private:
    std::optional<AuthenticateContext> m_authenticate;
};

} // namespace ferrow
