#pragma once

#include <QDBusConnection>
#include <QString>

namespace ferrow::provider {

// The provider's service (ProviderService) as the other programs of the session reach it: the
// session bus starts it from its service file when a call names it (and hands that start to the
// user's systemd, which starts it again after a crash, where the bus is systemd's), so one copy
// serves every domain, whoever asks first. Calls block the calling thread.
class ServiceActivation
{
public:
    struct Outcome
    {
        enum Kind {
            Done,
            NotInstalled, // no service file names the service in this session
            Failed,
        };
        Kind kind = Done;
        QString reason;
        bool ok() const { return kind == Done; }
    };

    // How long a start or an added domain may take: the service mounts its domains as it starts.
    static constexpr int CallTimeoutMs = 120'000;

    explicit ServiceActivation(QDBusConnection bus, int timeoutMs = CallTimeoutMs);

    // Whether a process owns the service's name now.
    bool isRunning() const;
    // Has the bus start the service unless it runs; Done once it owns its name. The service
    // serves the registered domains as it starts.
    Outcome start();
    // Has the service serve `domain`, started first when it does not run: nothing more when it
    // serves the domain then, else AddDomain (the user recorded, the domain mounted).
    Outcome serve(const QString &domain);

private:
    QDBusConnection m_bus;
    int m_timeoutMs;
};

} // namespace ferrow::provider
