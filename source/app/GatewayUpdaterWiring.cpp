#include "app/GatewayUpdaterWiring.h"

#include "vorta-sdk-updater/VORTASDKUpdater.h"
#include "vorta-sdk-updater/ui/VORTASDKUpdaterWindowController.h"

#include "core/Log.h"

namespace ferrow {

namespace {

// The delegate's one updater of the run; it lives as long as the delegate keeps this.
class UpdaterGatewayCheck : public GatewayUpdateChecker
{
public:
    void checkForUpdate(const QUrl &host) override
    {
        m_updater = std::make_unique<VORTASDKUpdater>(host);
        m_updater->checkForUpdate();
    }

private:
    std::unique_ptr<VORTASDKUpdater> m_updater;
};

} // namespace

void installGatewayUpdater(AppServices &services)
{
    services.makeGatewayUpdateChecker = [] { return std::make_shared<UpdaterGatewayCheck>(); };
    services.windows.vortaSDKUpdater = [](const VORTASDKReleasePair &pair) -> WindowController * {
        return VORTASDKUpdaterWindowController::instantiate(pair);
    };
}

} // namespace ferrow
