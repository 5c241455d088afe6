#pragma once

#include "core/Clock.h"
#include "core/Error.h"

#include <QJsonObject>

#include <memory>
#include <optional>

namespace ferrow {

// Tells the service, once per installed version, which version of the program a signed-in user
// runs. A repeating timer tries every 180 s while a user is signed in; once a report has gone
// through, the version is remembered ("SentAppInfoBundleVersion") and the timer stops. An
// owner's report also names the enterprise.
//
// Main thread only.
class SendAppInfoService
{
public:
    static SendAppInfoService &shared();

    SendAppInfoService() = default;
    ~SendAppInfoService();
    SendAppInfoService(const SendAppInfoService &) = delete;
    SendAppInfoService &operator=(const SendAppInfoService &) = delete;

    // (Re)starts the timer; the first try is one interval from now.
    void start();
    void stop();
    bool isRunning() const;

    // One try (what each tick does).
    void sendAppInfo();

    static constexpr std::chrono::seconds Interval{180};
    static const QString SentVersionKey; // "SentAppInfoBundleVersion"

private:
    void periodicAction();
    void fetchCurrentUser();
    void fetchCurrentEnterprise();
    void handleAPIError(const std::optional<Error> &error);

    std::unique_ptr<Timer> m_timer;
    // Answers of the service arrive after the service may have been stopped and restarted; they
    // still apply, but never to a destroyed object.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace ferrow
