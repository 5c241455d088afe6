#include "vorta/infra/VORTABootstrap.h"

#include "vorta/request/VORTAClientAPI.h"

#include "core/Log.h"

namespace ferrow {

QString description(VORTABootstrapError error)
{
    switch (error) {
    case VORTABootstrapError::vortaNotRunnning:
        return QStringLiteral("vortaNotRunnning");
    case VORTABootstrapError::differentUser:
        return QStringLiteral("differentUser");
    case VORTABootstrapError::invalidURLFormat:
        return QStringLiteral("invalidURLFormat");
    case VORTABootstrapError::resolvePath:
        break;
    }
    return QStringLiteral("resolvePath");
}

void VORTABootstrap::canHandleURL(const QUrl &url, const QString &ferrowLogin, const std::shared_ptr<VORTAClientAPI> &gateway,
                                  std::function<void(const Result &)> completion)
{
    gateway->ping([url, ferrowLogin, completion = std::move(completion)](const ferrow::Result<bool, VORTAClientAPIError> &result) {
        // Any answer at all means the gateway runs.
        if (!result) {
            completion(VORTABootstrapError::vortaNotRunnning);
            return;
        }
        const auto link = VORTAURL::parse(url);
        if (!link) {
            completion(VORTABootstrapError::invalidURLFormat);
            return;
        }
        LOG_DEBUG(QStringLiteral("[VORTAURLHandler] vortaURL: ") + link->description());
        const QString user = url.userName(QUrl::FullyDecoded);
        if (user.isEmpty()) {
            completion(VORTABootstrapError::invalidURLFormat);
            return;
        }
        if (user == ferrowLogin)
            completion(*link);
        else
            completion(VORTABootstrapError::differentUser);
    });
}

} // namespace ferrow
