#pragma once

#include <QString>

namespace ferrow::fileprovider {

// One domain of the provider: a place the system shows, named by the identifier its host
// application registered it under.
struct Domain
{
    QString identifier;
    QString displayName;

    friend bool operator==(const Domain &, const Domain &) = default;
};

// Who asks: the system itself, or a program reading through it.
struct Request
{
    QString requestingExecutable;
};

} // namespace ferrow::fileprovider
