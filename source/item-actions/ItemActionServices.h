#pragma once

#include "core/Clock.h"

#include <QString>

#include <functional>
#include <memory>

namespace kvt {
class KVTRestClient;
}

namespace ferrow {

class SystemContacts;

// What the item-action windows use outside themselves. The program fills shared() once at
// start; tests give the view models they make their own.
struct ItemActionServices
{
    // The service's client; KVTRestClient::sharedClient() when none.
    kvt::KVTRestClient *restClient = nullptr;
    // "Now" of the expiry dates; Clock::shared() when none.
    std::shared_ptr<Clock> clock;
    // Usage analytics, events without properties ("Send item mail succeeded"); dropped when none.
    std::function<void(const QString &event)> trackEvent;
    // The desktop's own address book; SystemContacts::shared() when none.
    std::shared_ptr<SystemContacts> systemContacts;

    kvt::KVTRestClient &client() const;
    QDateTime now() const;
    void track(const QString &event) const;
    std::shared_ptr<SystemContacts> contacts() const;

    static ItemActionServices &shared();
};

} // namespace ferrow
