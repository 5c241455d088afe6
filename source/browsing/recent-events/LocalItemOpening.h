#pragma once

#include "model/MCSItem.h"

#include <QString>

#include <functional>
#include <optional>

namespace ferrow {

// Opens a service item where it lies on its mounted project, mounting the project first when it
// is not mounted yet. Implemented by volume mounting; the browsing windows reach it only through
// this interface. Main thread.
class LocalItemOpening
{
public:
    virtual ~LocalItemOpening() = default;
    // None when the item opened; otherwise the text to show the user (the project is being
    // mounted and the user should try again, the item is not there, it could not be opened).
    // When the open started a mount that then fails, `mountFailed` is called once: the program
    // says why in an alert of its own, and the "try again" text is no longer true.
    virtual std::optional<QString> open(const MCSItem &item, std::function<void()> mountFailed) = 0;
};

} // namespace ferrow
