#pragma once

#include "vorta/infra/VORTAHelperAPIError.h"
#include "vorta/request/VORTAHTTPSession.h"
#include "core/Result.h"

#include "core/Clock.h"

#include <QMap>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace ferrow {

class AppEnvironment;

// The client of the service's helper-job server: text-valued JSON jobs posted to "/job" over
// plain HTTP. A job counts as accepted only when the server answers 200-299. A job names the
// account and its files: to a helper host on this machine it goes only over a connection whose
// far end is a socket of this user's (VORTAHTTPSession).
class VORTAHelperAPI
{
public:
    // Put before the service host when the host table names no helper host.
    static const QString HostLabel; // "vorta-helper."

    // "http://" and the helper host of the environment in force: the table's
    // "vorta_helper_host", else the label before the environment's service host. The host is
    // never taken from a transfer link, which anyone can write.
    static QUrl baseURL(const AppEnvironment &environment);

    struct Configuration
    {
        QUrl baseURL;
        std::shared_ptr<Clock> clock = Clock::shared();
        std::chrono::milliseconds timeout{std::chrono::seconds(60)};
        // The user whose processes alone may answer on a loopback helper host's port (tests);
        // this user when none.
        std::optional<uint> loopbackOwner;
    };

    using Completion = std::function<void(const Result<bool, VORTAHelperAPIError> &)>;

    explicit VORTAHelperAPI(Configuration configuration);

    const QUrl &baseURL() const { return m_configuration.baseURL; }

    // Posts the job; the completion runs once, on the main thread.
    std::shared_ptr<VORTAHTTPTask> requestHelperJob(const QMap<QString, QString> &job, Completion completion);

    // The domain of a refused job; its code is the HTTP status. A reference, bound before any
    // initializer runs: a copy made by this library's initializers could be made before the
    // session's own text exists.
    static constexpr const QString &ValidationDomain = VORTAHTTPSession::ValidationDomain;

private:
    Configuration m_configuration;
    std::shared_ptr<VORTAHTTPSession> m_session;
};

} // namespace ferrow
