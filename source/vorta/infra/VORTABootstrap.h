#pragma once

#include "vorta/model/VORTAURL.h"

#include "core/Result.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace ferrow {

class VORTAClientAPI;

enum class VORTABootstrapError { vortaNotRunnning, differentUser, invalidURLFormat, resolvePath };

QString description(VORTABootstrapError error);

// Whether a transfer link can be handled now: the gateway must answer, the link must parse, and
// its user part must be the signed-in login.
class VORTABootstrap
{
public:
    using Result = ferrow::Result<VORTAURL, VORTABootstrapError>;

    // Pings the gateway first, so a gateway that does not run is reported even for a malformed
    // link. The user part is compared percent-decoded and exactly. The completion runs once, on
    // the main thread, after the ping has answered; the caller keeps `gateway` until then.
    static void canHandleURL(const QUrl &url, const QString &ferrowLogin, const std::shared_ptr<VORTAClientAPI> &gateway,
                             std::function<void(const Result &)> completion);
};

} // namespace ferrow
