#pragma once

#include "support/UpdateController.h"

#include "core/Clock.h"

#include <QString>

#include <functional>
#include <memory>

namespace ferrow {

class UserDefaults;

// The updater of a program installed from the system's packages: the package manager brings
// new versions, so a check never finds an update of its own. A check records its date (the
// preferences show it) and tells the user, in the program's language, that nothing is to be
// installed here.
class SystemPackageUpdateController : public UpdateController
{
public:
    static const QString LastCheckTimeKey; // "SULastCheckTime"

    // `inform` shows the outcome of a check to the user (message, informative text).
    using Inform = std::function<void(const QString &message, const QString &informative)>;

    SystemPackageUpdateController(UserDefaults &defaults, Inform inform,
                                  std::shared_ptr<Clock> clock = Clock::shared());

    void setDelegate(UpdateControllerDelegate *delegate) override { m_delegate = delegate; }
    UpdateControllerDelegate *delegate() const override { return m_delegate; }
    void checkForUpdates() override;
    std::optional<QDateTime> lastUpdateCheckDate() const override;

private:
    UserDefaults &m_defaults;
    Inform m_inform;
    std::shared_ptr<Clock> m_clock;
    UpdateControllerDelegate *m_delegate = nullptr;
};

} // namespace ferrow
