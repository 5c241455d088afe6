#include "item-actions/ItemActionServices.h"

#include "KVTRestClient.h"

#include "core/SystemContacts.h"

namespace ferrow {

kvt::KVTRestClient &ItemActionServices::client() const
{
    return restClient ? *restClient : kvt::KVTRestClient::sharedClient();
}

QDateTime ItemActionServices::now() const
{
    return (clock ? clock : Clock::shared())->now();
}

void ItemActionServices::track(const QString &event) const
{
    if (trackEvent)
        trackEvent(event);
}

std::shared_ptr<SystemContacts> ItemActionServices::contacts() const
{
    return systemContacts ? systemContacts : SystemContacts::shared();
}

ItemActionServices &ItemActionServices::shared()
{
    static ItemActionServices services;
    return services;
}

} // namespace ferrow
