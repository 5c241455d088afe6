/*
 * Adds a domain in three steps: find its environment's address, fetch the signed-in user in a
 * background task, then record the user and register the domain on the main thread. Each failure
 * ends the sequence and goes to done, which is called once on each path.
 */
#include "DomainRegistration.h"

#include "common/APIParameters.h"
#include "common/CommonError.h"
#include "common/FerrowBackend.h"
#include "common/SharedContainer.h"
#include "common/WebConnection.h"

#include "fileprovider/Manager.h"
#include "fileprovider/Task.h"

#include "core/Dispatch.h"

namespace ferrow::provider {

void registerDomain(const fileprovider::Domain &domain, std::function<void(const fileprovider::Result<common::KVTUser> &)> done)
{
    // The position in environmentHosts() becomes the enum value below, so the list and the enum
    // must keep the same order.
    const int index = domain.identifier.isEmpty() ? -1 : int(common::FerrowBackend::environmentHosts().indexOf(domain.identifier));
    if (index < 0) {
        // This error and the next reach done directly, before registerDomain() returns.
        done(common::CommonError::unknownBackend(domain.identifier));
        return;
    }
    const std::optional<QUrl> baseURL = common::FerrowBackend(common::FerrowBackend::Domain(index)).baseURL();
    if (!baseURL) {
        done(common::CommonError::invalidValue(QStringLiteral("environment address")));
        return;
    }
    const common::WebConnection connection(*baseURL);
    fileprovider::Task::run([connection, domain, done = std::move(done)] {
        const auto user = connection.makeAPICall(common::KVTUserParameter(), std::nullopt, true);
        dispatchMain([domain, user, done] {
            if (!user) {
                done(user.error());
                return;
            }
            // Recorded before the domain is added, and left in place when add() fails.
            common::SharedContainer::setCurrentUser(*user);
            if (const auto error = fileprovider::Manager::add(domain)) {
                done(*error);
                return;
            }
            done(*user);
        });
    });
}

} // namespace ferrow::provider
