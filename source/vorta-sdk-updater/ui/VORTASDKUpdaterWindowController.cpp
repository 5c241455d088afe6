#include "vorta-sdk-updater/ui/VORTASDKUpdaterWindowController.h"

#include "vorta-sdk-updater/ui/VORTASDKUpdaterViewController.h"

#include "support/localization/L10n.h"

#include "core/Log.h"

FERROW_LOG_TAG("VORTASDKUpdaterWindowController");

namespace ferrow {

VORTASDKUpdaterWindowController::VORTASDKUpdaterWindowController(QObject *parent)
    : WindowController(parent)
    , m_viewController(new VORTASDKUpdaterViewController)
{
    m_viewController->setWindowFlag(Qt::Window);
    m_viewController->setWindowTitle(L10n::vortaSdkUpdaterTitle());
    m_viewController->resize(480, 300);
    m_viewController->setMinimumSize(400, 240);
    setWindow(m_viewController, true);
}

VORTASDKUpdaterWindowController::~VORTASDKUpdaterWindowController() = default;

VORTASDKUpdaterWindowController *VORTASDKUpdaterWindowController::instantiate(const VORTASDKReleasePair &info)
{
    auto *controller = new VORTASDKUpdaterWindowController;
    controller->m_viewController->info = info;
    return controller;
}

void VORTASDKUpdaterWindowController::showWindow()
{
    WindowController::showWindow();
    m_viewController->updateViews();
}

void VORTASDKUpdaterWindowController::dismiss()
{
    TLOG_INFO(QStringLiteral("dismiss window controller."));
    WindowController::dismiss();
}

} // namespace ferrow
