#pragma once

#include "vorta/Redux/Store/AppEffect.h"
#include "vorta/Redux/Store/MainQueue.h"
#include "vorta/Redux/VORTAThunkAction/VORTAStoreServices.h"

#include <memory>

namespace ferrow {

class AppStore;
class VORTAAppHost;

// Carries out the effects of the store's reductions: the three window functions (open unless
// loaded, then the window's first actions 0.3 s later), dismissals, the monitors, the failure
// alerts. Main thread only.
class AppEffectRunner
{
public:
    AppEffectRunner(AppStore &store, std::shared_ptr<VORTAAppHost> host, VORTAStoreServices services);

    void run(const AppEffect::Case &effect);

    static constexpr std::chrono::milliseconds firstActionDelay{300};
    static constexpr std::chrono::milliseconds modalRunDelay{100};

private:
    void showUploadWindow(const AppEffect::ShowUploadWindow &effect);
    void showDownloadWindow(const AppEffect::ShowDownloadWindow &effect);
    void showChooseDestinationWindow(const AppEffect::ShowChooseDestinationWindow &effect);
    void dismissWindow(VORTAWindow window);
    void showFailureAlert(const AppEffect::ShowFailureAlert &effect);

    AppStore &m_store;
    std::shared_ptr<VORTAAppHost> m_host;
    VORTAStoreServices m_services;
    std::shared_ptr<MainQueue> m_mainQueue;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace ferrow
