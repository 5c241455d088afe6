#pragma once

#include "core/HostReachability.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ferrow {

// Watches whether the service's host can be reached and posts every change on the default
// notification center: "com.brindlecove.Ferrow.ReachabilityChangedReachable" or
// "...Unreachable", no object, user info {"hostname": host}. One host at a time; main thread.
class ReachabilityService : public QObject
{
    Q_OBJECT

public:
    // Makes the watcher of a host; tests give their own probe interval.
    using ReachabilityFactory = std::function<std::unique_ptr<HostReachability>(const QString &hostname)>;

    static ReachabilityService &shared();

    explicit ReachabilityService(ReachabilityFactory factory = {}, QObject *parent = nullptr);
    ~ReachabilityService() override;

    // (Re)starts watching `hostname` ("host" or "host:port"; port 443 when none is named).
    void start(const QString &hostname);
    // Safe when already stopped.
    void stop();

    const std::optional<QString> &hostname() const { return m_hostname; }
    HostReachability *reachability() const { return m_reachability.get(); }

    // The watcher's change signal.
    void reachabilityChanged(HostReachability *reachability);

private:
    ReachabilityFactory m_factory;
    std::unique_ptr<HostReachability> m_reachability;
    std::optional<QString> m_hostname;
};

} // namespace ferrow
